/*
 * Maps code page bytes to Unicode, typed characters back to bytes, and code points to UTF-8. The
 * glyph table is the one source for both directions: the reverse table is built from it at compile
 * time, with a few aliases added, and sorted for a binary search. Output goes from byte to code
 * point to UTF-8, while input takes a code point and may find no byte.
 */
#include "bbs/charset/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace bbs::cp437 {

namespace {

// 80h-FFh.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Typed characters that mean a glyph of the code page by another code point.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 3> kAliases = {{
    {0x03B2, 0xE1},  // Greek beta, drawn as sharp s
    {0x03BC, 0xE6},  // Greek mu, drawn as micro
    {0x2211, 0xE4},  // n-ary sum, drawn as Sigma
}};

// Pairs of code point and byte, ordered by code point as the search in fromunicode needs. A glyph
// added to either table above is picked up here.
struct Reverse {
    std::array<std::pair<char32_t, std::uint8_t>, 128 + kAliases.size()> entries{};
    constexpr Reverse()
    {
        for (std::size_t i = 0; i < kHigh.size(); ++i)
            entries[i] = {kHigh[i], static_cast<std::uint8_t>(0x80 + i)};
        // An alias shares its byte with a glyph but needs a code point of its own: 03B2h and 00DFh
        // both give E1h. Were a code point in both tables, the lower byte would win the search.
        for (std::size_t i = 0; i < kAliases.size(); ++i) entries[kHigh.size() + i] = kAliases[i];
        std::sort(entries.begin(), entries.end());
    }
};

constexpr Reverse kReverse;

}  // namespace

// The table starts at 80h, so 9Bh reads entry 27, the cent sign.
char32_t tounicode(std::uint8_t b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

std::optional<std::uint8_t> fromunicode(char32_t c)
{
    if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
    const auto& e = kReverse.entries;
    // Byte 0 sorts before every other byte, so the search lands on the first pair for c. Controls
    // and 7Fh come here too and find nothing, as the lowest code point in the table is A0h.
    auto it = std::lower_bound(e.begin(), e.end(), std::pair<char32_t, std::uint8_t>{c, 0});
    if (it != e.end() && it->first == c) return it->second;
    return std::nullopt;
}

void appendutf8(std::string& out, char32_t c)
{
    // The size of the code point picks a form of one to four bytes: 2588h, the full block, takes
    // three and becomes E2 96 88.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace bbs::cp437
