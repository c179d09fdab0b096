// The checks every door request handler makes of its sender, in one place.
// Each refuses the request (logged, nothing changed) and returns false when
// the check fails. A request's length is checked once, at the dispatch, from
// the size its type was registered with.
#pragma once
#include "bbs/host.h"

namespace bbs {

// The sender serves a node.
bool hasnode(Host& host, const Request& r);
// The node a request names is the sender's own.
bool ownnode(Host& host, const Request& r, word node);
// The sender is the door running on its node (another task on the node,
// such as a child the door started, is refused).
bool isnodesdoor(Host& host, const Request& r);

}  // namespace bbs
