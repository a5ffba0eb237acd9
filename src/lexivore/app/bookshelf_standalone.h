// The bookshelf process: its own toolkit session with the bookshelf window on top, no reader
// window.
#pragma once

namespace lexivore {

// Returns when the bookshelf window's main loop ends.
void run_bookshelf_standalone();

}  // namespace lexivore
