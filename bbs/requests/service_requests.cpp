// The host's services to any door, past the chat door's own requests
// (door_requests.cpp): signals that carry one
// word, queries answered on the door's mailbox, text for the sysop log, the
// user base call and the wide requests. What each one means is listed in
// docs/door-authors.md. Every request is checked against its sender (its own node,
// its own data area); one that does not fit is refused and changes nothing.
// Who may send each one is its row's (the dispatcher checks it); the
// handlers check what the request names.
#include "bbs/requests/service_requests.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/kernel/screen_size.h"
#include "bbs/log/log.h"
#include "bbs/options.h"
#include "bbs/requests/user_requests.h"
#include "protocol/codes.h"
#include "protocol/limits.h"
#include "protocol/records.h"

namespace bbs {

namespace {

constexpr word kLoadBase = 0x4000;          // 12: at or above while the host takes new work
constexpr int kMostBells = 10;
constexpr std::size_t kQueryTextMost = kLimitText - 5;       // answer texts fit the door's limit
constexpr std::size_t kOnlineTextMost = kLimitOnlineAnswer - 5;

// The mailbox the sender reads its answers on: a child task attached with its
// parent's start message, so it reads the mailbox of the door it came from.
word answermailbox(RequestContext& ctx, int sender)
{
    Task* t = ctx.kernel().task(sender);
    while (t && t->parent != 0) {
        Task* parent = ctx.kernel().task(t->parent);
        if (!parent) break;
        t = parent;
    }
    return t ? t->mailbox : 0;
}

void reply(RequestContext& ctx, const Request& r, word type, word arg, const std::string& text)
{
    std::vector<std::uint8_t> m(4 + text.size() + 1, 0);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &arg, 2);
    std::memcpy(m.data() + 4, text.data(), text.size());
    if (word mb = answermailbox(ctx, r.sender)) ctx.kernel().post(mb, std::move(m));
}

// The wide requests' record; its size is checked at the dispatch.
WideRequest wide(const Request& r)
{
    WideRequest q;
    std::memcpy(&q, r.bytes().data(), sizeof q);
    return q;
}

// --- signals

void mark(RequestContext& ctx, const Request& r)
{
    ctx.doorlog(r, "door mark", nodename(r.node) + ": door mark " + std::to_string(r.arg()));
}

// As the prompt's "hide": 0 listed, 1 hidden, 2 hidden from lists only.
void hide(RequestContext& ctx, const Request& r)
{
    if (r.arg() > 2) {
        ctx.refuse(r, "hidden " + std::to_string(r.arg()) + " is not 0, 1 or 2");
        return;
    }
    ctx.arena().sethidden(r.node, r.arg());
}

void bell(RequestContext& ctx, const Request& r)
{
    int count = std::min<int>(r.arg(), kMostBells);
    ctx.callers().write(r.node, std::string(static_cast<std::size_t>(count), '\a'));
}

void screenwidth(RequestContext& ctx, UserService& users, const Request& r)
{
    word width = r.arg();
    if (!doorwidthfits(width)) {
        ctx.refuse(r, "a screen width of " + std::to_string(width));
        return;
    }
    ctx.arena().setscreenwidth(r.node, width);
    // Kept in the user's record when the base can be written; the door does
    // not wait for it.
    std::string name = ctx.arena().name(r.node);
    std::string who = nodename(r.node);
    users.run([name, width](UserBase& base) {
        if (auto user = base.byname(name)) base.setscreenwidth(user->number, width);
        return true;
    }, [who](Outcome<bool> out) {
        if (out.trouble != BaseTrouble::none) logline(who + ": user base: " + out.why);
    });
}

void ansi(RequestContext& ctx, const Request& r)
{
    ctx.arena().setansi(r.node, r.arg() ? 1 : 0);
}

void holdnotices(RequestContext& ctx, const Request& r)
{
    ctx.callers().holdnotices(r.node);
}

void clearscreen(RequestContext& ctx, const Request& r)
{
    ctx.callers().write(r.node, ctx.arena().ansi(r.node) ? "\x1b[2J\x1b[H" : "\f");
}

// --- queries

// As "who": a hidden caller is left out, but for the sender's own node.
void online(RequestContext& ctx, const Request& r)
{
    std::string names;
    word count = 0;
    for (int i = 0; i < ctx.callers().nodecount(); ++i) {
        if (!ctx.callers().online(i)) continue;
        if (ctx.arena().hidden(i) != 0 && i != r.node) continue;
        ++count;
        if (!names.empty()) names += ", ";
        names += ctx.arena().name(i);
    }
    reply(ctx, r, kTypeOnlineAnswer, count, names.substr(0, kOnlineTextMost));
}

void load(RequestContext& ctx, const Request& r)
{
    word free = 0;
    for (int i = 0; i < ctx.callers().nodecount(); ++i)
        if (ctx.arena().status(i) == kNodeFree) ++free;
    // A word the door polls: 4000h and up while the host takes new work.
    std::vector<std::uint8_t> m(6, 0);
    word type = kTypeLoadAnswer;
    word value = ctx.stopping() ? 0 : static_cast<word>(kLoadBase + free);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &value, 2);
    if (word mb = answermailbox(ctx, r.sender)) ctx.kernel().post(mb, std::move(m));
}

void terminal(RequestContext& ctx, const Request& r)
{
    std::string ttype = r.node >= 0 ? ctx.callers().terminaltype(r.node) : std::string();
    reply(ctx, r, kTypeTerminalAnswer, 0, ttype.substr(0, kQueryTextMost));
}

void bbsname(RequestContext& ctx, const Request& r)
{
    reply(ctx, r, kTypeNameAnswer, 0, ctx.options().bbsname.substr(0, kQueryTextMost));
}

// --- text

void logtext(RequestContext& ctx, const Request& r)
{
    ctx.doorlog(r, "door says", nodename(r.node) + ": door says: " + logsafe(r.text()));
}

// --- the user base call

// The call is checked on the loop, the user base asked on its worker, and
// the answer written back only if the task that asked is still there (the
// same task on the same node, not a later one that took its number).
void hostcall(RequestContext& ctx, UserService& users, const Request& r)
{
    bool answered = false;
    auto pending = readhostcall(ctx.arena(), r.sender, r.bytes(), answered);
    if (!pending) {
        // Refusals are logged inside; the door is woken either way.
        ctx.kernel().notify(r.sender);
        return;
    }
    Task* t = ctx.kernel().task(r.sender);
    if (!t) return;
    int node = t->node;
    TaskLink* link = t->link;
    users.run([call = *pending](UserBase& base) { return lookuphostcall(base, call); },
              [&ctx, call = *pending, node, link](Outcome<std::optional<User>> found) {
        Task* t = ctx.kernel().task(call.task);
        if (!t || t->node != node || t->link != link) return;
        // Not found, as far as the door can tell; the sysop sees why.
        if (found.trouble != BaseTrouble::none) logline("task " + std::to_string(call.task) + ": user base: " + found.why);
        finishhostcall(ctx.arena(), call, found.value ? *found.value : std::nullopt);
        ctx.kernel().notify(call.task);
    });
}

// --- wide requests

void signalnode(RequestContext& ctx, const Request& r)
{
    const WideRequest q = wide(r);
    auto target = static_cast<sword>(q.node);
    if (target < 0 || target >= ctx.callers().nodecount() || !ctx.callers().online(target)) {
        ctx.refuse(r, "node " + std::to_string(target) + " has no caller");
        return;
    }
    ctx.callers().notify(target, "Node " + std::to_string(r.node) + " (" + ctx.arena().name(r.node) + ") signals " +
                            std::to_string(q.value) + ".");
}

void widecall(RequestContext& ctx, const Request& r)
{
    const WideRequest q = wide(r);
    if (!Arena::indataarea(r.sender, q.completion, sizeof(word))) {
        ctx.refuse(r, "completion word outside the sender's data area");
        return;
    }
    ctx.doorlog(r, "wide call", nodename(r.node) + ": wide call " + std::to_string(q.first) + " " +
                                     std::to_string(q.value) + " " + std::to_string(q.value32));
    // Completes once everything written to the caller so far has gone out.
    // The node has one such wait: a repeated request replaces the earlier
    // (the door waits for one completion at a time).
    ctx.callers().whendrained(r.node, r.sender, [&ctx, sender = r.sender, completion = q.completion] {
        ctx.arena().mem().pokew(completion, 1);
        ctx.kernel().notify(sender);
    });
}

void pageable(RequestContext& ctx, const Request& r)
{
    const WideRequest q = wide(r);
    if (ctx.callers().doorof(r.node) == 0) {
        ctx.refuse(r, "no door runs on the node");
        return;
    }
    ctx.arena().setstatus(r.node, q.value ? kNodePageable : kNodeDoor);
}

void pagesysop(RequestContext& ctx, const Request& r)
{
    const WideRequest q = wide(r);
    ctx.doorlog(r, "pages the sysop", nodename(r.node) + ": " + logname(ctx.arena().name(r.node)) +
                                           " pages the sysop (" + std::to_string(q.value) + ")");
    ctx.callers().showtext(r.node, "The sysop has been paged.\r");
}

}  // namespace

void installservicerequests(RequestDispatch& requests, std::shared_ptr<UserService> users)
{
    // The least sizes: a signal's word, a text's NUL, a wide request's
    // record. A query needs its type alone; a hostcall checks its own
    // message, since a refused one must still wake the door.
    constexpr std::size_t kType = 2, kWord = 4, kText = 5, kWide = sizeof(WideRequest);
    // Who sends: a query anyone; what sets a node's state a task on a node;
    // what names a node in its word that node's own tasks; the notices its door.
    constexpr From node = From::node, own = From::ownnode;
    requests.add(kTypeMark, {.least = kWord, .from = node}, mark);
    requests.add(kTypeOnlineQuery, {.least = kType}, online);
    requests.add(kTypeLoadQuery, {.least = kType}, load);
    requests.add(kTypeHide, {.least = kWord, .from = node}, hide);
    requests.add(kTypeBell, {.least = kWord, .from = node}, bell);
    requests.add(kTypeTerminalQuery, {.least = kType}, terminal);
    requests.add(kTypePostText, {.least = kText, .from = own}, logtext);
    requests.add(kTypeScreenWidth, {.least = kWord, .from = node},
                 [users](RequestContext& c, const Request& r) { screenwidth(c, *users, r); });
    requests.add(kTypeAnsi, {.least = kWord, .from = node}, ansi);
    requests.add(kTypeHoldNotices, {.least = kWord, .from = own | From::nodesdoor}, holdnotices);
    requests.add(kTypeClearScreen, {.least = kWord, .from = own}, clearscreen);
    requests.add(kTypeNameQuery, {.least = kType}, bbsname);
    requests.add(kTypeHostCall, {}, [users](RequestContext& c, const Request& r) { hostcall(c, *users, r); });
    requests.add(kTypeSignalNode, {.least = kWide, .from = node}, signalnode);
    requests.add(kTypeWideCall, {.least = kWide, .from = node | From::owntask, .taskid = offsetof(WideRequest, taskid)},
                 widecall);
    requests.add(kTypePageable, {.least = kWide, .from = own}, pageable);
    requests.add(kTypePageSysop, {.least = kWide, .from = own}, pagesysop);
}

}  // namespace bbs
