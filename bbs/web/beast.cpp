// Boost.Beast's compiled parts, once, here: Beast is the web folder's own
// business (HTTP and WebSocket for browser callers), and the rest of the host
// neither compiles nor includes it.
#include "bbs/asio.h"

#include <boost/beast/src.hpp>
