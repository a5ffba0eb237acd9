// Threads and worker processes: the shared pool and its futures, cancellation tokens, worker
// children that stream generator items back (one task each, or request after request), and the
// repeating timer.
#pragma once

#include "lexivore/concurrency/concurrency_channel.h"
#include "lexivore/concurrency/concurrency_errors.h"
#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/concurrency/concurrency_persistent_worker.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/concurrency/concurrency_token.h"
