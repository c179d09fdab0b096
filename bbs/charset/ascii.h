// ASCII letter case, as the host compares the words a caller types (the
// prompt's commands and their arguments, a yes/no key) and the terminal type
// a connection reports: A-Z become a-z and every other byte stays as it is,
// the letters of CP437 above 7Fh too. (A user's name folds those as well, by
// its own rule: bbs/users/username.h.) The C library's tolower() would do
// the same only as long as the process's locale is C.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

constexpr char asciilower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciilower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = asciilower(c);
    return out;
}

}  // namespace bbs
