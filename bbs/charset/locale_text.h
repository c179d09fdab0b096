// Text from and for the sysop's shell. The shell speaks the character set of
// the process's locale (LC_ALL, LC_CTYPE, LANG); the board keeps names and
// passwords in CP437, as callers' keys arrive. The C (POSIX) locale names
// plain ASCII, but a shell in it hands on whatever the terminal sends, most
// often UTF-8: its text is read as UTF-8, of which ASCII is a part.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bbs::charset {

// The locale's character set as the C library names it ("UTF-8",
// "ISO-8859-15", "ANSI_X3.4-1968" for C and POSIX); the process's global
// locale is not changed.
std::string localecodeset();

// Why a text could not become CP437.
struct Refusal {
    enum class Kind { broken, control, lacking } kind = Kind::broken;
    std::string character;   // kind lacking: the character, in the text's own bytes
};

// `text` in `codeset`, as CP437 bytes; nullopt (and `why`) for bytes that are
// no text in that set, a control character, or a character CP437 lacks.
std::optional<std::string> tocp437(std::string_view text, const std::string& codeset, Refusal& why);

// CP437 bytes (no controls) as text in `codeset`; a character the set lacks
// is shown as '?'.
std::string fromcp437(std::string_view cp437, const std::string& codeset);

// Whether `codeset` is read as UTF-8 (UTF-8 itself, and the C locale's ASCII).
bool readasutf8(const std::string& codeset);

}  // namespace bbs::charset
