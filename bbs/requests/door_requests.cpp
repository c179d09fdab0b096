// The requests the chat door sends: text for a caller (1), the port handed
// over (7, 8), notices let through (24), a long text by far pointer (33) and
// the ready wait (2). Every far pointer, node number and length is checked
// against the sending task; a request that does not fit is refused, logged,
// and changes nothing.
#include "bbs/requests/door_requests.h"

#include <cstring>
#include <memory>

#include "bbs/host.h"
#include "bbs/log/log.h"
#include "bbs/requests/checks.h"

namespace bbs {

namespace {

using platform::FarPtr;


// Text for another node's caller only once that caller has logged on: a door
// never writes to a caller at the logon or password prompt.
bool mayshow(Host& host, const Request& r, int node)
{
    if (node == r.node || host.callers().online(node) || !host.callers().connected(node)) return true;
    host.refuse(r, "node " + std::to_string(node) + "'s caller has not logged on");
    return false;
}

void text(Host& host, const Request& r)
{
    auto node = static_cast<sword>(r.arg());
    if (node < 0 || node >= host.callers().nodecount()) {
        host.refuse(r, "node " + std::to_string(node) + " does not exist");
        return;
    }
    // A node without a caller drops it; another node's door speaks as a notice does.
    if (!mayshow(host, r, node)) return;
    host.callers().showtext(node, r.text(), node != r.node);
}

void giveport(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg())) return;
    // Keys the door did not read go to the host's line input.
    if (host.callers().takeportback(r.node, r.sender) && host.options().traceports)
        logline(nodename(r.node) + ": port back to the host");
}

void takeport(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg())) return;
    // From here the caller's keys go to the door; none typed so far is lost.
    host.callers().handport(r.node, r.sender);
    if (host.options().traceports) logline(nodename(r.node) + ": port to the door");
}

void allownotices(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg()) || !isnodesdoor(host, r)) return;
    host.callers().allownotices(r.node);
}

void longtext(Host& host, const Request& r)
{
    LongTextRequest q;
    std::memcpy(&q, r.bytes().data(), sizeof q);
    if (q.taskid != r.sender) {
        host.refuse(r, "task id " + std::to_string(q.taskid) + " is not the sender's");
        return;
    }
    if (!Arena::indataarea(r.sender, q.completion, 2)) {
        host.refuse(r, "completion word outside the sender's data area");
        return;
    }
    auto& mem = host.arena().mem();
    // From here the completion word is known to be the sender's own: a
    // refused text is still finished with, or the door would wait for ever.
    auto refusetext = [&](const std::string& why) {
        host.refuse(r, why);
        mem.pokew(q.completion, 1);
        host.kernel().notify(r.sender);
    };
    if (!Arena::indataarea(r.sender, q.text, 1)) {
        refusetext("text outside the sender's data area");
        return;
    }
    // The text must end inside the sender's data area.
    std::uint32_t start = Arena::dataseg(r.sender) * 16u;
    std::uint32_t room = start + kDataAreaSize - platform::linear(q.text);
    std::string text = mem.peekstr(q.text, room);
    if (text.size() >= room) {
        refusetext("text without an end inside the sender's data area");
        return;
    }
    std::vector<int> nodes;
    for (std::size_t i = 0; i < kNodeListRoom; ++i) {
        word v = q.nodes[i];
        if (v == kNodeListEnd) break;
        if (i == kNodeListRoom - 1 || v >= static_cast<word>(host.callers().nodecount())) {
            refusetext(i == kNodeListRoom - 1 ? "node list without its end mark"
                                              : "node " + std::to_string(v) + " does not exist");
            return;
        }
        nodes.push_back(v);
    }
    for (int n : nodes)
        if (mayshow(host, r, n)) host.callers().showtext(n, text, n != r.node);
    mem.pokew(q.completion, 1);
    host.kernel().notify(r.sender);
}

void readywait(Host& host, const Request& r)
{
    if (r.node < 0 || !host.kernel().isnodemailbox(r.mailbox)) {
        host.refuse(r, "a ready-wait request not on the node's host mailbox");
        return;
    }
    if (!isnodesdoor(host, r)) return;
    // Answered once, after the re-signal interval, unless the door has ended
    // or asked again by then; the door passes over a re-signal outside its wait.
    host.callers().resignalafter(r.node, r.sender);
}

}  // namespace

void installrequests(Host& host)
{
    auto& t = host.requests();
    // The least sizes: the two header words, a text's NUL, a whole record.
    t.add(kTypeText, 5, text);
    t.add(kTypeReadyWait, 2, readywait);
    t.add(kTypeGivePort, 4, giveport);
    t.add(kTypeTakePort, 4, takeport);
    t.add(kTypeAllowNotices, 4, allownotices);
    t.add(kTypeLongText, sizeof(LongTextRequest), longtext);
}

}  // namespace bbs
