// What the request handlers work with: the arena, the kernel, what a door
// asks of its caller's side (DoorCallers), the doors' processes, the host's
// options and whether it is stopping, and the log of what a door's requests
// did (the user base call is handed its user service where it is
// installed). Host hands them this, never itself (as it hands the logon and
// the commands a Board), so that the requests neither see nor call the rest
// of it.
#pragma once
#include "bbs/asio.h"
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "bbs/requests/request.h"

namespace bbs {

// Named here, included where used: a handler's file says which parts it takes.
class Arena;
class Callers;
class Doors;
class Kernel;
struct Options;

inline constexpr std::size_t kDoorLogLines = 100;   // log lines of one kind a task's requests may write

// What the requests may do to the callers on the nodes: what a node's door
// asks of its caller's side (bbs/sessions/callers.h says what each does),
// and no more: neither the logon nor the prompt, the commands or hang-ups.
class DoorCallers {
public:
    explicit DoorCallers(Callers& callers) : callers_(callers) {}

    int nodecount() const;
    bool online(int node) const;      // logged on and at the prompt or in a door
    bool connected(int node) const;   // a caller is on the node, logged on or not
    int doorof(int node) const;       // the task number of the node's door, 0 when none runs
    std::string terminaltype(int node) const;

    void write(int node, std::string_view bytes) const;
    void showtext(int node, std::string_view doortext, bool interjected = false) const;
    void notify(int node, const std::string& text) const;

    void handport(int node, int task) const;
    bool takeportback(int node, int task) const;
    void allownotices(int node) const;
    void holdnotices(int node) const;
    void resignalafter(int node, int task) const;
    void whendrained(int node, int task, std::function<void()> done) const;

private:
    Callers& callers_;
};

// The parts of the host the requests use, as Host wires them.
struct RequestParts {
    asio::io_context& io;
    const Options& options;
    Arena& arena;
    Kernel& kernel;
    Callers& callers;
    Doors& doors;
    std::function<bool()> stopping;   // shutting down: the host takes no new work
};

class RequestContext {
public:
    explicit RequestContext(RequestParts parts) : parts_(std::move(parts)), callers_(parts_.callers) {}
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    asio::io_context& io() const { return parts_.io; }
    const Options& options() const { return parts_.options; }
    Arena& arena() const { return parts_.arena; }
    Kernel& kernel() const { return parts_.kernel; }
    const DoorCallers& callers() const { return callers_; }
    // Child tasks are started and told to leave here.
    Doors& doors() const { return parts_.doors; }
    bool stopping() const { return parts_.stopping(); }

    // Logs a refusal once per task and request type, so that a door that
    // repeats a refused request does not flood the sysop's log.
    void refuse(const Request& r, const std::string& why);
    // A line a door's request puts in the log (`kind` names the request):
    // at most kDoorLogLines of one kind per task, so that a door repeating a
    // request cannot flood the log; the rest are counted and said in one
    // line when the task ends.
    void doorlog(const Request& r, const std::string& kind, const std::string& line);
    // The task is gone: its refusals are forgotten (its number may serve
    // another task) and the lines it had left out are said.
    void taskended(int task);

private:
    RequestParts parts_;
    DoorCallers callers_;
    std::set<std::pair<int, word>> refused_;   // (task, request type) refusals already logged
    struct DoorLines {
        std::size_t logged = 0;
        std::size_t left = 0;   // past the bound: counted, not logged
        int node = -1;
    };
    std::map<std::pair<int, std::string>, DoorLines> doorlines_;   // (task, kind)
};

}  // namespace bbs
