// Errors of the reader database and of the migration runner.
#pragma once

#include "lexivore/errors.h"

namespace lexivore::database {

// The database file cannot be opened, read, migrated or written.
LEXIVORE_DEFINE_ERROR(DatabaseError, RuntimeError);

}  // namespace lexivore::database
