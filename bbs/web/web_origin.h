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
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// In the list: upgrades without an Origin header are let in too.
inline constexpr const char* kNoOrigin = "none";

bool originallowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// "scheme://host[:port]" in lower case without a trailing slash; empty when
// `text` is not an http or https origin.
std::string normalorigin(std::string_view text);

}  // namespace bbs
