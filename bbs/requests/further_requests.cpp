// The host's answers to the further door requests: signals that carry one
// word, queries answered on the door's mailbox, text for the sysop log, the
// user base call and the wide requests. What each one means is listed in
// docs/door-authors.md. Every request is checked against its sender (its own node,
// its own data area); one that does not fit is refused and changes nothing.
#include "bbs/requests/further_requests.h"

#include <cstring>
#include <string>
#include <vector>

#include "bbs/kernel/screen_size.h"
#include "bbs/log/log.h"
#include "bbs/requests/checks.h"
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
word answermailbox(Host& host, int sender)
{
    Task* t = host.kernel().task(sender);
    while (t && t->parent != 0) {
        Task* parent = host.kernel().task(t->parent);
        if (!parent) break;
        t = parent;
    }
    return t ? t->mailbox : 0;
}

void reply(Host& host, const Request& r, word type, word arg, const std::string& text)
{
    std::vector<std::uint8_t> m(4 + text.size() + 1, 0);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &arg, 2);
    std::memcpy(m.data() + 4, text.data(), text.size());
    if (word mb = answermailbox(host, r.sender)) host.kernel().post(mb, std::move(m));
}

// The wide requests' record; its size is checked at the dispatch.
WideRequest wide(const Request& r)
{
    WideRequest q;
    std::memcpy(&q, r.bytes().data(), sizeof q);
    return q;
}

// --- signals

void mark(Host& host, const Request& r)
{
    if (!hasnode(host, r)) return;
    host.doorlog(r, "door mark", nodename(r.node) + ": door mark " + std::to_string(r.arg()));
}

// As the prompt's "hide": 0 listed, 1 hidden, 2 hidden from lists only.
void hide(Host& host, const Request& r)
{
    if (!hasnode(host, r)) return;
    if (r.arg() > 2) {
        host.refuse(r, "hidden " + std::to_string(r.arg()) + " is not 0, 1 or 2");
        return;
    }
    host.arena().sethidden(r.node, r.arg());
}

void bell(Host& host, const Request& r)
{
    if (!hasnode(host, r)) return;
    int count = std::min<int>(r.arg(), kMostBells);
    host.callers().write(r.node, std::string(static_cast<std::size_t>(count), '\a'));
}

void screenwidth(Host& host, UserService& users, const Request& r)
{
    if (!hasnode(host, r)) return;
    word width = r.arg();
    if (!doorwidthfits(width)) {
        host.refuse(r, "a screen width of " + std::to_string(width));
        return;
    }
    host.arena().setscreenwidth(r.node, width);
    // Kept in the user's record when the base can be written; the door does
    // not wait for it.
    std::string name = host.arena().name(r.node);
    std::string who = nodename(r.node);
    users.run([name, width](UserBase& base) {
        if (auto user = base.byname(name)) base.setscreenwidth(user->number, width);
        return true;
    }, [who](Outcome<bool> out) {
        if (out.trouble != BaseTrouble::none) logline(who + ": user base: " + out.why);
    });
}

void ansi(Host& host, const Request& r)
{
    if (!hasnode(host, r)) return;
    host.arena().setansi(r.node, r.arg() ? 1 : 0);
}

void holdnotices(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg()) || !isnodesdoor(host, r)) return;
    host.callers().holdnotices(r.node);
}

void clearscreen(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg())) return;
    host.callers().write(r.node, host.arena().ansi(r.node) ? "\x1b[2J\x1b[H" : "\f");
}

// --- queries

// As "who": a hidden caller is left out, but for the sender's own node.
void online(Host& host, const Request& r)
{
    std::string names;
    word count = 0;
    for (int i = 0; i < host.callers().nodecount(); ++i) {
        if (!host.callers().online(i)) continue;
        if (host.arena().hidden(i) != 0 && i != r.node) continue;
        ++count;
        if (!names.empty()) names += ", ";
        names += host.arena().name(i);
    }
    reply(host, r, kTypeOnlineAnswer, count, names.substr(0, kOnlineTextMost));
}

void load(Host& host, const Request& r)
{
    word free = 0;
    for (int i = 0; i < host.callers().nodecount(); ++i)
        if (host.arena().status(i) == kNodeFree) ++free;
    // A word the door polls: 4000h and up while the host takes new work.
    std::vector<std::uint8_t> m(6, 0);
    word type = kTypeLoadAnswer;
    word value = host.stopping() ? 0 : static_cast<word>(kLoadBase + free);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &value, 2);
    if (word mb = answermailbox(host, r.sender)) host.kernel().post(mb, std::move(m));
}

void terminal(Host& host, const Request& r)
{
    std::string ttype = r.node >= 0 ? host.callers().terminaltype(r.node) : std::string();
    reply(host, r, kTypeTerminalAnswer, 0, ttype.substr(0, kQueryTextMost));
}

void bbsname(Host& host, const Request& r)
{
    reply(host, r, kTypeNameAnswer, 0, host.options().bbsname.substr(0, kQueryTextMost));
}

// --- text

void logtext(Host& host, const Request& r)
{
    if (!ownnode(host, r, r.arg())) return;
    host.doorlog(r, "door says", nodename(r.node) + ": door says: " + logsafe(r.text()));
}

// --- the user base call

// The call is checked on the loop, the user base asked on its worker, and
// the answer written back only if the task that asked is still there (the
// same task on the same node, not a later one that took its number).
void hostcall(Host& host, UserService& users, const Request& r)
{
    bool answered = false;
    auto pending = readhostcall(host.arena(), r.sender, r.bytes(), answered);
    if (!pending) {
        // Refusals are logged inside; the door is woken either way.
        host.kernel().notify(r.sender);
        return;
    }
    Task* t = host.kernel().task(r.sender);
    if (!t) return;
    int node = t->node;
    TaskLink* link = t->link;
    users.run([call = *pending](UserBase& base) { return lookuphostcall(base, call); },
              [&host, call = *pending, node, link](Outcome<std::optional<User>> found) {
        Task* t = host.kernel().task(call.task);
        if (!t || t->node != node || t->link != link) return;
        // Not found, as far as the door can tell; the sysop sees why.
        if (found.trouble != BaseTrouble::none) logline("task " + std::to_string(call.task) + ": user base: " + found.why);
        finishhostcall(host.arena(), call, found.value ? *found.value : std::nullopt);
        host.kernel().notify(call.task);
    });
}

// --- wide requests

void signalnode(Host& host, const Request& r)
{
    const WideRequest q = wide(r);
    if (!hasnode(host, r)) return;
    auto target = static_cast<sword>(q.node);
    if (target < 0 || target >= host.callers().nodecount() || !host.callers().online(target)) {
        host.refuse(r, "node " + std::to_string(target) + " has no caller");
        return;
    }
    host.callers().notify(target, "Node " + std::to_string(r.node) + " (" + host.arena().name(r.node) + ") signals " +
                            std::to_string(q.value) + ".");
}

void widecall(Host& host, const Request& r)
{
    const WideRequest q = wide(r);
    if (!hasnode(host, r)) return;
    if (q.taskid != r.sender) {
        host.refuse(r, "task id " + std::to_string(q.taskid) + " is not the sender's");
        return;
    }
    if (!Arena::indataarea(r.sender, q.completion, sizeof(word))) {
        host.refuse(r, "completion word outside the sender's data area");
        return;
    }
    host.doorlog(r, "wide call", nodename(r.node) + ": wide call " + std::to_string(q.first) + " " +
                                     std::to_string(q.value) + " " + std::to_string(q.value32));
    // Completes once everything written to the caller so far has gone out.
    // The node has one such wait: a repeated request replaces the earlier
    // (the door waits for one completion at a time).
    host.callers().whendrained(r.node, r.sender, [&host, sender = r.sender, completion = q.completion] {
        host.arena().mem().pokew(completion, 1);
        host.kernel().notify(sender);
    });
}

void pageable(Host& host, const Request& r)
{
    const WideRequest q = wide(r);
    if (!ownnode(host, r, q.node)) return;
    if (host.callers().doorof(r.node) == 0) {
        host.refuse(r, "no door runs on the node");
        return;
    }
    host.arena().setstatus(r.node, q.value ? kNodePageable : kNodeDoor);
}

void pagesysop(Host& host, const Request& r)
{
    const WideRequest q = wide(r);
    if (!ownnode(host, r, q.node)) return;
    host.doorlog(r, "pages the sysop", nodename(r.node) + ": " + logname(host.arena().name(r.node)) +
                                           " pages the sysop (" + std::to_string(q.value) + ")");
    host.callers().showtext(r.node, "The sysop has been paged.\r");
}

}  // namespace

void installfurtherrequests(Host& host, std::shared_ptr<UserService> users)
{
    auto& t = host.requests();
    // The least sizes: a signal's word, a text's NUL, a wide request's
    // record. A query needs its type alone; a hostcall checks its own
    // message, since a refused one must still wake the door.
    constexpr std::size_t kType = 2, kWord = 4, kText = 5, kWide = sizeof(WideRequest);
    t.add(kTypeMark, kWord, mark);
    t.add(kTypeOnlineQuery, kType, online);
    t.add(kTypeLoadQuery, kType, load);
    t.add(kTypeHide, kWord, hide);
    t.add(kTypeBell, kWord, bell);
    t.add(kTypeTerminalQuery, kType, terminal);
    t.add(kTypePostText, kText, logtext);
    t.add(kTypeScreenWidth, kWord, [users](Host& h, const Request& r) { screenwidth(h, *users, r); });
    t.add(kTypeAnsi, kWord, ansi);
    t.add(kTypeHoldNotices, kWord, holdnotices);
    t.add(kTypeClearScreen, kWord, clearscreen);
    t.add(kTypeNameQuery, kType, bbsname);
    t.add(kTypeHostCall, 0, [users](Host& h, const Request& r) { hostcall(h, *users, r); });
    t.add(kTypeSignalNode, kWide, signalnode);
    t.add(kTypeWideCall, kWide, widecall);
    t.add(kTypePageable, kWide, pageable);
    t.add(kTypePageSysop, kWide, pagesysop);
}

}  // namespace bbs
