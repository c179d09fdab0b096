// Callers: the call's life on a node, from the connect (attach) to the
// hangup and the node made free again. Its other jobs have files of their
// own: the connection's events (callers_events.cpp), where the keys go
// (callers_input.cpp), what the host shows (callers_notices.cpp), the
// door's side (callers_door.cpp) and the timers (callers_timers.cpp).
#include "bbs/sessions/callers.h"

#include <algorithm>
#include <cstdio>

#include "bbs/connection/connection_texts.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"


namespace bbs {

// A visit's length as H:MM:SS.
std::string Callers::visitlength(Clock::duration d)
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

Callers::Callers(asio::io_context& io, Clock& clock, const Options& options, Arena& arena, Kernel& kernel,
                 CallersHost host)
    : host_(std::move(host)),
      io_(io),
      clock_(clock),
      options_(options),
      arena_(arena),
      kernel_(kernel),
      heldwatch_(clock_),
      gate_(options_.maxperaddress, options_.limitloopback, [&clock] { return clock.now(); }, kPendingMax,
            NetworkBits{options_.ipv4network, options_.ipv6network})
{
    for (int n = 0; n < options_.nodes; ++n) {
        nodes_.push_back(std::make_unique<Node>(clock_, n));
        // Posted: the door's call that made room is still being served.
        kernel_.port(n).onroom([this, n] { asio::post(io_, [this, n] { resumeinput(node(n)); }); });
    }
    kernel_.setreadysignal([this](int from, int to) { readysignal(from, to); });
}

Callers::~Callers() = default;

std::string Callers::whoami(int node) { return arena_.name(node); }

bool Callers::connected(int node) const { return nodes_.at(static_cast<std::size_t>(node))->conn != nullptr; }

int Callers::doorof(int node) const { return nodes_.at(static_cast<std::size_t>(node))->door_; }

std::string Callers::terminaltype(int node) const { return nodes_.at(static_cast<std::size_t>(node))->ttype; }

bool Callers::anyconnected() const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->conn != nullptr; });
}

void Callers::sendoffall(const std::string& text, const std::string& why)
{
    for (auto& n : nodes_) {
        if (!n->conn) continue;
        n->conn->write((n->door_ != 0 ? screenback(*n) : std::string()) + text);
        close(*n, why);
    }
}

Node* Callers::attach(const std::string& peer, const ConnectionFactory& make, AddressGate::Pass admission)
{
    // A task still on a node (a child that outlived its door, until it is
    // ended) could hold the port and read the next caller's keys.
    auto taskon = [this](int node) {
        return std::any_of(kernel_.tasks().begin(), kernel_.tasks().end(),
                           [node](const auto& e) { return e.second.node == node; });
    };
    auto lowestfree = [&]() -> Node* {
        for (auto& n : nodes_)
            if (!n->conn && n->door_ == 0 && arena_.status(n->number) == kNodeFree && !taskon(n->number)) return n.get();
        return nullptr;
    };
    Node* free = stopping() ? nullptr : lowestfree();
    if (!free && !stopping()) {
        // A caller who has not passed the password gives way (the address
        // gate chooses whom: never one who signed in, and one who shows
        // progress only to a caller who signed in).
        const std::uint64_t victim = gate_.victim(!admission.pending());
        for (auto& n : nodes_)
            if (victim != 0 && n->conn && !n->loggedon && n->admission_.id() == victim) {
                giveway(*n);
                free = lowestfree();
                break;
            }
    }
    if (!free) {
        ++figures_.nodesbusy;
        logline("connect from " + peer + ": all nodes are busy");
        return nullptr;
    }
    Node& n = *free;
    int number = n.number;
    // Every event is this visit's (VisitEvents): a connection that gave way
    // for a newer caller closes off its node, and must not reach the next
    // caller's.
    const std::uint64_t visit = n.visit + 1;
    n.conn = std::make_unique<Terminal>(clock_, visitevents(number, visit), make);
    n.admission_ = std::move(admission);
    n.admission_.seated();
    n.spoke_ = false;
    n.address = AddressGate::addressof(peer);
    n.peer_ = peer;
    n.connected_ = clock_.now();
    n.since = std::chrono::system_clock::now();
    n.sysop = false;
    n.closing_.clear();
    n.visit = visit;
    n.lastkey_ = clock_.now();
    n.idlewarned_ = false;
    n.dropped_ = 0;
    n.messages = RateWindow(options_.messagerate, kMessageWindow);
    arena_.clearnode(number);
    arena_.setstatus(number, kNodeLogon);
    arena_.setactivity(number, kActivityLogon);
    kernel_.port(number).attach(n.conn.get());
    kernel_.carrierchanged(number);
    logline(nodename(number) + ": connect from " + peer);
    n.conn->start();
    idle(n);
    // Whatever it sends, a connection that has not logged on by then goes.
    n.logontimer_.expires_after(std::chrono::seconds(options_.logontimeout));
    n.logontimer_.async_wait([this, number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (ec || !x.conn || x.visit != visit || x.loggedon) return;
        sendoff(x, "logon time-out", "\r\nThe logon took too long. Goodbye.\r\n");
    });
    if (logon_) logon_(n);
    return &n;
}

// Says goodbye and closes; a caller who does not even read that is cut off a
// few seconds later, so a time-out always frees the node.
void Callers::sendoff(Node& n, const std::string& why, const std::string& text)
{
    n.online = nullptr;
    n.conn->write((n.door_ != 0 ? screenback(n) : std::string()) + text);
    close(n, why);
    n.idle_.expires_after(std::chrono::seconds(5));
    n.idle_.async_wait([this, number = n.number, visit = n.visit](const error_code& ec) {
        Node& x = node(number);
        if (!ec && x.visit == visit && x.conn) close(x, x.closing_, true);
    });
}

void Callers::endcallnow(Node& n, const std::string& why, const std::string& text)
{
    if (!n.conn) return;
    if (n.conn->queued() == 0) {
        sendoff(n, why, text);  // the goodbye goes out at once, and the close behind it
        return;
    }
    n.online = nullptr;
    close(n, why, true);
}

void Callers::close(Node& n, const std::string& why, bool now)
{
    if (!n.conn) return;
    if (n.closing_.empty()) n.closing_ = why;
    n.conn->close(now);
}

void Callers::giveway(Node& n)
{
    // Told why, and off the node at once: the connection says its goodbye
    // on its own time (cut off if it does not take it), and the newcomer
    // takes the node now.
    n.closing_ = kDroppedForNewerWhy;
    n.conn->write("\r\n" + std::string(kDroppedForNewer) + "\r\n");
    n.conn->close();
    auto leaving = std::make_unique<Leaving>(clock_);
    Terminal* conn = n.conn.get();
    leaving->cutoff.expires_after(kGoodbyeTime);
    leaving->cutoff.async_wait([conn](const error_code& ec) {
        if (!ec) conn->close(true);
    });
    hangup(n, kDroppedForNewerWhy, leaving.get());
    leaving_[{n.number, n.visit}] = std::move(leaving);
}

// One that gave way has said its goodbye (or was cut off): it goes once
// its own call, which runs this, has returned.
void Callers::leftnode(int number, std::uint64_t visit)
{
    auto it = leaving_.find({number, visit});
    if (it == leaving_.end()) return;
    auto gone = std::shared_ptr<Leaving>(std::move(it->second));
    leaving_.erase(it);
    asio::post(io_, [gone] {});
}

void Callers::hangup(Node& n, const std::string& why, Leaving* leaving)
{
    if (!n.conn) return;
    // Why the host closed it, when it did; else what the connection saw.
    const std::string reason = n.closing_.empty() ? why : n.closing_;
    const std::string length = visitlength(clock_.now() - n.connected_);
    if (n.loggedon)
        logline(nodename(n.number) + ": logoff " + logname(arena_.name(n.number)) + " from " + n.peer_ + " after " +
                length + " (" + reason + ")");
    else
        logline(nodename(n.number) + ": hang-up before logon, from " + n.peer_ + " after " + length + " (" + reason + ")");
    kernel_.port(n.number).detach();
    n.held_.clear();
    n.typedahead_.clear();
    if (leaving) {
        leaving->conn = std::move(n.conn);
    } else {
        auto gone = std::shared_ptr<Connection>(std::move(n.conn));
        asio::post(io_, [gone] {});
    }
    n.admission_ = {};
    n.idle_.cancel();
    n.logontimer_.cancel();
    kernel_.carrierchanged(n.number);
    if (n.door_) {
        host_.leavedoor(n.door_);  // the node is freed once the door is gone
        std::vector<int> children;
        for (const auto& [number, t] : kernel_.tasks())
            if (t.node == n.number && number != n.door_) children.push_back(number);
        for (int child : children) host_.leavedoor(child);
    } else {
        freenode(n);
    }
    if (auto gone = std::move(n.whengone)) {
        n.whengone = nullptr;
        gone();
    }
    if (host_.gone) host_.gone();
}

void Callers::freenode(Node& n)
{
    arena_.clearnode(n.number);
    n.editor_.clear();
    n.editor_.setmasked(false);
    n.editor_.sethistory(false);
    n.editor_.forgethistory();  // the next caller on the node does not see this one's lines
    n.prompt_.clear();
    n.online = nullptr;
    n.onekey_ = nullptr;
    n.swallowenter_ = false;
    n.readyfrom_.clear();
    n.signalled_ = false;
    n.atprompt = false;
    n.loggedon = false;
    n.noticesallowed_ = false;
    n.notices_.clear();
    n.ttype.clear();
    n.sysop = false;
    n.terminal = {};
    n.recalled = {};
    endreadywait(n);
    n.dropped_ = 0;
    n.messages.clear();
    n.idle_.cancel();
    n.logontimer_.cancel();
}

void Callers::passed(Node& n) { n.admission_.settle(); }

void Callers::loggedon(Node& n)
{
    n.loggedon = true;
    n.admission_.settle();  // out of the pending pool: no newer caller can drop it now
    n.logontimer_.cancel();
    arena_.setstatus(n.number, kNodePrompt);
    arena_.setactivity(n.number, kActivityPrompt);
    std::string name = arena_.name(n.number);
    ++figures_.logons;
    logline(nodename(n.number) + ": logon " + logname(name) + " from " + n.peer_);
    write(n.number, "\r\nHello " + name + ", you are on node " + std::to_string(n.number) +
                        ". Type help for the commands.\r\n");
    showprompt(n);
    for (auto& other : nodes_)
        if (other.get() != &n) notify(other->number, name + " has logged on to node " + std::to_string(n.number) + ".");
}

}  // namespace bbs
