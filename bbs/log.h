// One line per event on standard error, for the sysop. Never a password or
// what a caller types.
#pragma once
#include <string_view>

namespace bbs {

void logline(std::string_view text);

}  // namespace bbs
