// What the request handlers work with: the arena, the kernel, the callers on
// the nodes, the doors' processes, the host's options and whether it is
// stopping, and the log of what a door's requests did. Host hands them this,
// never itself (as it hands the logon and the commands a Board), so that the
// requests neither see nor call the rest of it.
#pragma once
#include "bbs/net.h"
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/options.h"
#include "bbs/requests/request.h"
#include "bbs/sessions/callers.h"
#include "bbs/tasks/doors.h"

namespace bbs {

inline constexpr std::size_t kDoorLogLines = 100;   // log lines of one kind a task's requests may write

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
    explicit RequestContext(RequestParts parts) : parts_(std::move(parts)) {}
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    asio::io_context& io() const { return parts_.io; }
    const Options& options() const { return parts_.options; }
    Arena& arena() const { return parts_.arena; }
    Kernel& kernel() const { return parts_.kernel; }
    Callers& callers() const { return parts_.callers; }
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
    std::set<std::pair<int, word>> refused_;   // (task, request type) refusals already logged
    struct DoorLines {
        std::size_t logged = 0;
        std::size_t left = 0;   // past the bound: counted, not logged
        int node = -1;
    };
    std::map<std::pair<int, std::string>, DoorLines> doorlines_;   // (task, kind)
};

}  // namespace bbs
