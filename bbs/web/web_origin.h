// Whether a browser's WebSocket upgrade comes from a page this host serves.
//
// A browser sends the page's origin with every upgrade; a page of another
// site that opens a socket to this host shows its own origin and is refused
// (a caller's tab cannot be made to call on someone else's behalf). With no
// list, the origin must name the host and port the request was sent to (its
// Host header), so the host's own page works directly and behind a reverse
// proxy that keeps the Host header. With a list (--web-origin), only the
// origins in it are let in. A request without an Origin header is refused
// unless the list holds kNoOrigin (--web-origin none): every browser sends
// one, so only a client that is not a browser (a script, a WebSocket tool)
// leaves it out, and a sysop who wants those lets them in by name. Such a
// client may also send the page's own origin: the header is only a browser's
// word, which keeps other sites' pages out.
//
// The Host header keeps out DNS rebinding: a site whose name is made to
// resolve to this board's address (127.0.0.1, say) would otherwise have its
// pages load this board's page and open calls as its own origin, which then
// matches the Host it sent, and free of the limits that count addresses (the
// browser on the board's own machine is loopback). So every request, page
// and call alike, must name this board: the address it came in at,
// `localhost` when that address is loopback, or the host of an origin given
// with --web-origin. The port is not compared (a name is what a rebinding
// site controls, and a proxy or a NAT may keep, change or drop the port). An
// IP address the board is reached at through a NAT is such a name too, and
// is given with --web-origin as a proxy's name is.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "bbs/asio.h"

namespace bbs {

// In the list: upgrades without an Origin header are let in too.
inline constexpr const char* kNoOrigin = "none";

bool originallowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// Whether a request's Host header names this board, for a connection that
// came in at `local`.
bool hostallowed(std::string_view host, const asio::ip::tcp::endpoint& local, const std::vector<std::string>& allowed);

// "scheme://host[:port]" in lower case without a trailing slash; empty when
// `text` is not an http or https origin.
std::string normalorigin(std::string_view text);

}  // namespace bbs
