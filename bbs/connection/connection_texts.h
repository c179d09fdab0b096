// The words every kind of connection says alike: what a caller is told when
// the board turns the call away, and the reasons the log gives for the end
// of a connection. Said once here, so a telnet, an SSH and a web caller read
// the same sentence, and the log reads the same for all three.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

// Told to a caller (as a line of its own) ...
// ... when every node has a caller.
inline constexpr const char* kAllNodesBusy = "All nodes are busy.";
// ... when the host has no descriptor to spare.
inline constexpr const char* kBoardFull = "The board is too busy just now; please try again in a minute.";
// ... when the caller's address has as many connections open as it may.
inline constexpr const char* kTooManyFromAddress = "Too many connections from your address; please close one first.";
// ... when the caller's address opened connections faster than it may.
inline constexpr const char* kTooManyNewFromAddress =
    "Too many new connections from your address; please wait a minute.";
// ... when the callers not yet logged on are as many as may be, and this,
// the oldest, makes room for a newer one (kDroppedForNewerWhy in the log).
inline constexpr const char* kDroppedForNewer = "Too many callers are logging on at once; please try again.";

// Why a connection ended, for the log.
inline constexpr const char* kDroppedForNewerWhy = "dropped before its logon, to make room for a newer caller";
inline constexpr const char* kClosedByHost = "closed by the host";
inline constexpr const char* kHungUp = "hung up";
// The line failed: `why` in the system's (or the library's) words.
inline std::string connectionlost(std::string_view why) { return "connection lost: " + std::string(why); }

}  // namespace bbs
