// The stand-in host: one single-threaded event loop that owns the arena, the
// task kernel, the callers on their nodes, and the doors; Host wires them.
//
// Where further parts hook in (register them in install_parts.cpp, installparts):
//   - Requests a door sends to mailbox 0 or to its node's host mailbox:
//       host.requests().add(type, {.least, .from, .taskid}, handler)
//     (bbs/requests/door_requests.cpp has the core ones). The row says how
//     long the request must be and who may send it (From: a task on a node,
//     the node it names its own, the node's door, on the node's mailbox, its
//     task id word the sender's); the dispatcher (bbs/requests/dispatch.h)
//     checks all of it before the handler runs. A handler gets the
//     RequestContext (bbs/requests/request_context.h: the arena, the
//     kernel, the callers' door side, the doors, the options) and the
//     Request (sender task, its node, the mailbox, the bytes);
//     ctx.refuse(request, why) logs a refusal. Replies go with
//     ctx.kernel().post(mailbox, bytes).
//   - Kernel and port function codes (child tasks: 0Dh, 0Eh, 0Fh, 13h):
//       host.kernel().setkernelfunction(code, fn) / setportfunction(code, fn)
//     ctx.doors().spawn() starts a program as a task (a child: parent = the
//     loading task); a start message a task posts on mailbox 1 is bound to its next
//     child with host.kernel().mailboxes().bindchild(parent, child).
//   - Callers (bbs/sessions/callers.h): host.callers() shows texts, asks
//     questions, hangs up, and serves what a door asks of its caller's side
//     (its port, its notices, its waits); the logon's step between the name and the ANSI
//     question is callers().setpasswordstep() (bbs/logon/logon.cpp).
//   - Prompt commands: callers().addcommand().
//   - What is remembered of a user's terminal: callers().setterminalmemory().
//   - The terminal type a caller's client reported: callers().terminaltype(n).
#pragma once
#include "bbs/clock.h"
#include "bbs/asio.h"
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bbs/sessions/board.h"
#include "bbs/sessions/callers.h"
#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/listeners.h"
#include "bbs/options.h"
#include "bbs/requests/dispatch.h"
#include "bbs/tasks/doors.h"

namespace bbs {

class Host {
public:
    // Every time-out on the board's side (the callers', the ready wait, the
    // kernel's held calls, the shutdown's grace) runs on one clock: real time
    // (SteadyClock), or a test's `clock` that it moves on itself.
    Host(asio::io_context& io, Options options);
    Host(asio::io_context& io, Options options, Clock& clock);
    ~Host();

    // Opens the listeners the options ask for (bbs/listeners.h: telnet, and
    // SSH and the web page serving `page` when asked) and starts accepting;
    // returns telnet's real endpoint (listeners().bound() has them all).
    asio::ip::tcp::endpoint listen(std::shared_ptr<const WebFiles> page = nullptr);
    Listeners& listeners() { return listeners_; }
    Listener& telnetlistener() { return listeners_.telnet(); }
    // SIGINT/SIGTERM: the listeners closed, type 8 to every door, goodbye to every caller, then
    // `done` once doors and callers are gone (at most a few seconds).
    void shutdown(std::function<void()> done);
    bool stopping() const { return stopping_; }   // shutting down: no new work
    // A door or a caller went: when the host is stopping and all are gone,
    // the shutdown ends.
    void checkshutdown();

    asio::io_context& io() { return io_; }
    Clock& clock() { return clock_; }
    const Options& options() const { return options_; }
    Arena& arena() { return arena_; }
    Kernel& kernel() { return kernel_; }
    RequestDispatch& requests() { return requests_; }
    Callers& callers() { return callers_; }
    const Board& board() const { return board_; }
    // Tasks and doors: the processes are Doors', a door on a node the host's.
    Doors& doors() { return doors_; }
    // Probes the doors' sandbox and logs its layers, once the rest has
    // started; throws std::runtime_error when --door-sandbox require finds
    // a layer missing.
    void preparedoors();
    bool startdoor(Node& n, const std::string& door = kChatDoor);
    // SIGHUP: what is read again at a hang-up signal (addreload registers it).
    void addreload(std::function<void()> f) { reloads_.push_back(std::move(f)); }
    void reload()
    {
        for (auto& f : reloads_) f();
    }

private:
    Host(asio::io_context& io, Options options, std::unique_ptr<Clock> own, Clock* clock);
    // A task's end as it touches its node (Doors has let the process go).
    void taskended(int task, const std::string& how);

    asio::io_context& io_;
    std::unique_ptr<Clock> ownclock_;   // the real one, unless one was given
    Clock& clock_;
    Options options_;
    Arena arena_;
    Kernel kernel_;
    Doors doors_;
    Callers callers_;
    RequestDispatch requests_;
    Board board_;
    Listeners listeners_;
    Timer alarm_;   // the kernel's earliest due, armed only when there is one
    bool stopping_ = false;
    std::vector<std::function<void()>> reloads_;
    std::function<void()> stopped_;
    std::unique_ptr<Timer> stoptimer_;
};

// Every part beyond the core, installed once by the Host's constructor
// (bbs/install_parts.cpp: the logon, the commands, the requests, the user base, …).
void installparts(Host& host);

}  // namespace bbs
