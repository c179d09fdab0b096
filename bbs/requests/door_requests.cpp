// The requests the chat door sends: text for a caller (1), the port handed
// over (7, 8), notices let through (24), a long text by far pointer (33) and
// the ready wait (2). Every far pointer, node number and length is checked
// against the sending task; a request that does not fit is refused, logged,
// and changes nothing. Who may send each one is its row's (the dispatcher
// checks it); the handlers check what the request names.
#include "bbs/requests/door_requests.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/log/log.h"
#include "bbs/options.h"
#include "protocol/records.h"

namespace bbs {

namespace {

using platform::FarPtr;


// Text for another node's caller only once that caller has logged on: a door
// never writes to a caller at the logon or password prompt.
bool mayshow(RequestContext& ctx, const Request& r, int node)
{
    if (node == r.node || ctx.callers().online(node) || !ctx.callers().connected(node)) return true;
    ctx.refuse(r, "node " + std::to_string(node) + "'s caller has not logged on");
    return false;
}

void text(RequestContext& ctx, const Request& r)
{
    auto node = static_cast<sword>(r.arg());
    if (node < 0 || node >= ctx.callers().nodecount()) {
        ctx.refuse(r, "node " + std::to_string(node) + " does not exist");
        return;
    }
    // A node without a caller drops it; another node's door speaks as a notice does.
    if (!mayshow(ctx, r, node)) return;
    ctx.callers().showtext(node, r.text(), node != r.node);
}

void giveport(RequestContext& ctx, const Request& r)
{
    // Keys the door did not read go to the host's line input.
    if (ctx.callers().takeportback(r.node, r.sender) && ctx.options().traceports)
        logline(nodename(r.node) + ": port back to the host");
}

void takeport(RequestContext& ctx, const Request& r)
{
    // From here the caller's keys go to the door; none typed so far is lost.
    ctx.callers().handport(r.node, r.sender);
    if (ctx.options().traceports) logline(nodename(r.node) + ": port to the door");
}

void allownotices(RequestContext& ctx, const Request& r) { ctx.callers().allownotices(r.node); }

void longtext(RequestContext& ctx, const Request& r)
{
    LongTextRequest q;
    std::memcpy(&q, r.bytes().data(), sizeof q);
    if (!Arena::indataarea(r.sender, q.completion, 2)) {
        ctx.refuse(r, "completion word outside the sender's data area");
        return;
    }
    auto& mem = ctx.arena().mem();
    // From here the completion word is known to be the sender's own: a
    // refused text is still finished with, or the door would wait for ever.
    auto refusetext = [&](const std::string& why) {
        ctx.refuse(r, why);
        mem.pokew(q.completion, 1);
        ctx.kernel().notify(r.sender);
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
        if (i == kNodeListRoom - 1 || v >= static_cast<word>(ctx.callers().nodecount())) {
            refusetext(i == kNodeListRoom - 1 ? "node list without its end mark"
                                              : "node " + std::to_string(v) + " does not exist");
            return;
        }
        nodes.push_back(v);
    }
    for (int n : nodes)
        if (mayshow(ctx, r, n)) ctx.callers().showtext(n, text, n != r.node);
    mem.pokew(q.completion, 1);
    ctx.kernel().notify(r.sender);
}

void readywait(RequestContext& ctx, const Request& r)
{
    // Answered once, after the re-signal interval, unless the door has ended
    // or asked again by then; the door passes over a re-signal outside its wait.
    ctx.callers().resignalafter(r.node, r.sender);
    // Traced with the port's hand-overs: the handshake's other step a door
    // author follows, and the moment from which the interval counts.
    if (ctx.options().traceports) logline(nodename(r.node) + ": ready wait asked");
}

}  // namespace

void installrequests(RequestDispatch& requests)
{
    // The least sizes: the two header words, a text's NUL, a whole record.
    // A text goes to any node from anyone (the nodes it names are checked);
    // the port, the notices and the ready wait are the own node's.
    constexpr std::size_t kWord = 4, kText = 5, kLong = sizeof(LongTextRequest);
    requests.add(kTypeText, {.least = kText}, text);
    requests.add(kTypeReadyWait, {.least = 2, .from = From::nodemailbox | From::nodesdoor}, readywait);
    requests.add(kTypeGivePort, {.least = kWord, .from = From::ownnode}, giveport);
    requests.add(kTypeTakePort, {.least = kWord, .from = From::ownnode}, takeport);
    requests.add(kTypeAllowNotices, {.least = kWord, .from = From::ownnode | From::nodesdoor}, allownotices);
    requests.add(kTypeLongText, {.least = kLong, .from = From::owntask, .taskid = offsetof(LongTextRequest, taskid)},
                 longtext);
}

}  // namespace bbs
