// Whether a browser's WebSocket upgrade comes from a page this host serves.
//
// A browser sends the page's origin with every upgrade; a page of another
// site that opens a socket to this host shows its own origin and is refused
// (a caller's tab cannot be made to call on someone else's behalf). With no
// list, the origin must name the host and port the request was sent to (its
// Host header), so the host's own page works directly and behind a reverse
// proxy that keeps the Host header. With a list (--web-origin), only the
// origins in it are let in. A request without an Origin header does not come
// from a browser page and is let in: such a client can set any header it
// likes, so refusing it would protect nothing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

bool originallowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// "scheme://host[:port]" in lower case without a trailing slash; empty when
// `text` is not an http or https origin.
std::string normalorigin(std::string_view text);

}  // namespace bbs
