// The timers of a call: the idle limit and its warning, the look for room
// while keys are held, the ready wait's re-signal, and the wait for a
// caller's output to have gone.
#include "bbs/sessions/callers.h"

#include <algorithm>

#include "bbs/log/log.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

// The idle limit, and when the caller is warned: a minute before, or at half
// the limit when that is two minutes or less.
std::chrono::milliseconds idlelimit(const Options& o) { return std::chrono::seconds(o.idletimeout); }
std::chrono::milliseconds idlewarning(const Options& o)
{
    auto limit = idlelimit(o);
    return limit > std::chrono::minutes(2) ? limit - std::chrono::minutes(1) : limit / 2;
}

}  // namespace

// Room that no port event tells of is looked for once a tick while keys are
// held; with none held no timer runs.
void Callers::watchheld()
{
    if (watchingheld_) return;
    watchingheld_ = true;
    heldwatch_.expires_after(std::chrono::milliseconds(kTickMs));
    heldwatch_.async_wait([this](const error_code& ec) {
        watchingheld_ = false;
        if (ec) return;
        resumeheld();
        if (std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return !n->held_.empty() && n->conn; }))
            watchheld();
    });
}

// Only the caller's own bytes count as activity (input() notes the time):
// not a door's output, not a chat partner's keys. The timer is re-armed from
// the last key when it fires, so typing costs no timer work.
void Callers::idle(Node& n)
{
    n.idle_.expires_at(n.lastkey_ + (n.idlewarned_ ? idlelimit(options_) : idlewarning(options_)));
    n.idle_.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        if (!ec && node(number).visit == visit) idlecheck(number);
    });
}

void Callers::idlecheck(int number)
{
    Node& x = node(number);
    if (!x.conn) return;
    auto quiet = clock_.now() - x.lastkey_;
    if (quiet >= idlelimit(options_)) {
        sendoff(x, "idle time-out", "\r\nIdle too long. Goodbye.\r\n");
        return;
    }
    if (quiet >= idlewarning(options_) && !x.idlewarned_) {
        x.idlewarned_ = true;
        const auto now = clock_.now();
        const auto logonend = x.connected_ + std::chrono::seconds(options_.logontimeout);
        if (!x.loggedon && logonend <= x.lastkey_ + idlelimit(options_)) {
            // The logon's own deadline comes first: the warning is for that
            // one, and none when it is due now.
            auto left = std::chrono::floor<std::chrono::seconds>(logonend - now).count();
            if (left >= 1)
                interject(number, "The logon must be done within " + std::to_string(left) +
                                      (left == 1 ? " second." : " seconds."));
        } else {
            auto left = std::chrono::ceil<std::chrono::seconds>(idlelimit(options_) - idlewarning(options_)).count();
            interject(number, "Still there? Without a key you will be hung up in " + std::to_string(left) +
                                  (left == 1 ? " second." : " seconds."));
        }
    }
    idle(x);
}

void Callers::resignalafter(int node, int task)
{
    Node& n = this->node(node);
    const std::uint64_t mine = ++n.readywait_;
    n.resignal_.expires_after(std::chrono::seconds(options_.resignal));
    n.resignal_.async_wait([this, mine, node, task](const error_code& ec) {
        if (ec) return;
        Node& x = this->node(node);
        if (x.readywait_ != mine || x.door_ != task) return;
        Task* t = kernel_.task(task);
        if (!t) return;
        std::uint8_t m[4] = {kTypeResignal, 0, static_cast<std::uint8_t>(node), 0};
        kernel_.post(t->mailbox, m, sizeof m);
        logline("node " + std::to_string(node) + ": ready wait re-signalled");
    });
}

void Callers::whendrained(int node, int task, std::function<void()> done)
{
    this->node(node).drainwait_.cancel();
    drainpoll(node, task, std::move(done));
}

// Whether the output has gone is looked at once a tick while the wait lasts.
void Callers::drainpoll(int node, int task, std::function<void()> done)
{
    if (!kernel_.task(task)) return;
    if (kernel_.port(node).outputempty()) {
        done();
        return;
    }
    auto& timer = this->node(node).drainwait_;
    timer.expires_after(std::chrono::milliseconds(kTickMs));
    timer.async_wait([this, node, task, done = std::move(done)](const error_code& ec) mutable {
        if (!ec) drainpoll(node, task, std::move(done));
    });
}

}  // namespace bbs
