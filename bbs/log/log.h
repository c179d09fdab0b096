// The sysop's log: one line per event, on standard error and, with --log, in
// a file as well. Each line starts with the local date and time in ISO 8601
// with the offset from UTC. Never a password or what a caller types.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace bbs {

// Writes one line; control bytes in `text` are shown escaped (\xNN), so no
// text can start a line of its own.
void logline(std::string_view text);

// Appends the log to `file` as well (created 0640 when missing); an empty
// path stops that. Throws std::runtime_error, naming the file, when it
// cannot be opened.
void logto(const std::filesystem::path& file);
// Opens the log file again under its name (after logrotate moved it). A
// failure keeps the old one and is logged.
void reopenlog();

// The local date and time of `t` as 2026-12-22T09:30:05.123+01:00.
std::string isotime(std::chrono::system_clock::time_point t);

// How the log names node `n`: "node 3".
std::string nodename(int n);

// A caller's text (a name) for the log: bytes that are not printable ASCII,
// and the backslash, as \xNN, so no byte a caller chose reaches the sysop's
// terminal as a control.
std::string logsafe(std::string_view text);

}  // namespace bbs
