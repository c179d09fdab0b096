// The caller-side character set of the board: code page 437, one byte a
// column, and its mapping to Unicode for callers whose terminals speak UTF-8.
//
// 00h-1Fh and 7Fh are controls here (CR, LF, BS, ESC, BEL ...), never glyphs:
// what a door writes there acts on the terminal as it always did.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace bbs::cp437 {

// The character a byte stands for: 80h-FFh their glyphs, below 80h the byte.
char32_t tounicode(std::uint8_t b);

// The byte of a typed character: printable ASCII as itself, and what 80h-FFh
// show; nullopt for a character the code page lacks. Controls and the glyphs
// that share the control positions are never made from typed text, so a
// caller cannot type a control byte by its picture.
std::optional<std::uint8_t> fromunicode(char32_t c);

// Appends the UTF-8 form of a code point.
void appendutf8(std::string& out, char32_t c);

// A byte as a UTF-8 terminal shows it (a control stays the control byte).
inline void appendbyte(std::string& out, std::uint8_t b)
{
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        appendutf8(out, tounicode(b));
    }
}

}  // namespace bbs::cp437
