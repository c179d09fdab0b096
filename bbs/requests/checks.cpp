/*
 * Compares a request's node with its sender; on a failed check the request is already refused, so
 * a handler need only return.
 */
#include "bbs/requests/checks.h"

#include <string>

namespace bbs {

bool hasnode(Host& host, const Request& r)
{
    if (r.node >= 0) return true;
    host.refuse(r, "the sender serves no node");
    return false;
}

bool ownnode(Host& host, const Request& r, word node)
{
    if (!hasnode(host, r)) return false;
    // hasnode has ruled out a negative r.node, so a word that reads as negative never matches.
    if (static_cast<sword>(node) == r.node) return true;
    host.refuse(r, "node " + std::to_string(static_cast<sword>(node)) + " is not the sender's own node " +
                       std::to_string(r.node));
    return false;
}

bool isnodesdoor(Host& host, const Request& r)
{
    if (host.callers().doorof(r.node) == r.sender) return true;
    host.refuse(r, "the sender is not the door of its node");
    return false;
}

}  // namespace bbs
