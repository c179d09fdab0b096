// What the logon and the prompt's commands work with: the callers on the
// nodes, the node table in the arena, the host's options, and starting the
// node's door. Host hands them this, never itself, so that they neither see
// nor call the rest of it (the kernel, the tasks, the requests).
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "bbs/kernel/arena.h"
#include "bbs/options.h"
#include "bbs/sessions/callers.h"

namespace bbs {

inline constexpr const char* kChatDoor = "chat";

class Board {
public:
    // Starts the door of that name (`chat`, or one of --door NAME=PATH).
    using StartDoor = std::function<bool(Node&, const std::string& door)>;
    using BoardCommand = std::function<void(const Board&, Node&, const std::string& args)>;

    Board(Callers& callers, Arena& arena, const Options& options, StartDoor startdoor)
        : callers_(callers), arena_(arena), options_(options), startdoor_(std::move(startdoor))
    {
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Callers& callers() const { return callers_; }
    Arena& arena() const { return arena_; }
    const Options& options() const { return options_; }
    // Starts the door on the caller's node; false (logged) when it could not.
    bool startdoor(Node& n, const std::string& door = kChatDoor) const { return startdoor_(n, door); }
    // A prompt command that works with the board (it lives as long as the
    // commands do).
    void addcommand(const std::string& name, const std::string& help, BoardCommand run) const
    {
        callers_.addcommand(name, help, [this, run = std::move(run)](Node& n, const std::string& args) { run(*this, n, args); });
    }

    void addsysopcommand(const std::string& name, const std::string& help, BoardCommand run) const
    {
        callers_.addsysopcommand(name, help, [this, run = std::move(run)](Node& n, const std::string& args) { run(*this, n, args); });
    }

private:
    Callers& callers_;
    Arena& arena_;
    const Options& options_;
    StartDoor startdoor_;
};

}  // namespace bbs
