// The reader's side of the web viewer's protocol: asks the local server (started when needed)
// to open a book and answers the viewer page's address.
#pragma once

#include <string>

#include "lexivore/local_server/discovery.h"

namespace lexivore::epub_serve {

// "http://127.0.0.1:<port>/web_viewer/?epub=epubs/<book_uid>". Blocks (it may start the server):
// never call it on the GUI thread. Raises on a time-out, an error answer or an unreadable one.
std::string retreive_web_viewer_url(const std::string& filename,
                                    const local_server::DiscoveryOptions& discovery = {});

}  // namespace lexivore::epub_serve
