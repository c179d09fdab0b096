// The two character sets a caller's terminal speaks: CP437, the board's own
// (one byte a character, as the doors write it), and UTF-8, into which the
// terminal layer translates it (bbs/terminal/).
#pragma once

namespace bbs {

enum class Charset { Cp437, Utf8 };
// The set's name as the host shows it to callers, the sysop and the log.
constexpr const char* charsetname(Charset c) { return c == Charset::Utf8 ? "UTF-8" : "CP437"; }

}  // namespace bbs
