// The sysop's log: one line per event, on standard error and, with --log, in
// a file as well. Each line starts with the local date and time in ISO 8601
// with the offset from UTC. Never a password or what a caller types.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bbs {

// Writes one line; control bytes in `text` are shown escaped (\xNN), so no
// text can start a line of its own.
void logline(std::string_view text);

// A failed sign-in, one line on every transport, the line fail2ban's filter
// (contrib/fail2ban/orvane.conf) reads: "LABEL: failed sign-in from
// ADDRESS: WHY". The address (a bare IP address, no port) stands at the same
// place on every line and before any text a caller chose, so that no name
// can put another address where the filter looks; `label` is the host's own
// ("node 3", "ssh 192.0.2.7:50122"), `why` what failed ("wrong password for
// Erin"). Every reason a sign-in is refused uses this one line.
void logfailedsignin(std::string_view label, std::string_view address, std::string_view why);
// How many such lines were written, since the start (the host's figures).
std::uint64_t failedsignins();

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

// Bytes of no known character set (what a door prints) for the log: bytes
// that are not printable ASCII, and the backslash, as \xNN, so no byte a door
// chose reaches the sysop's terminal as a control.
std::string logsafe(std::string_view text);

// A name (or other text a caller chose) in the board's CP437, for the log:
// its characters in UTF-8, as the sysop's terminal shows them, with only the
// control bytes (00h-1Fh, 7Fh) and the backslash, which starts an escape, as
// \xNN.
std::string logname(std::string_view cp437);

// A path as the log writes it: absolute and normalised ("/x/data" for
// "./data" or "/x/./data/"); symbolic links are left as they are.
std::string logpath(const std::filesystem::path& p);

// Text in the shell's own character set (a path, a value from the command
// line): as it is, but for the control bytes (00h-1Fh, 7Fh) as \xNN.
std::string logcontrols(std::string_view text);

}  // namespace bbs
