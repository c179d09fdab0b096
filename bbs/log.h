// One line per event on standard error, for the sysop. Never a password or
// what a caller types.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

void logline(std::string_view text);

// A caller's text (a name) for the log: bytes that are not printable ASCII,
// and the backslash, as \xNN, so no byte a caller chose reaches the sysop's
// terminal as a control.
std::string logsafe(std::string_view text);

}  // namespace bbs
