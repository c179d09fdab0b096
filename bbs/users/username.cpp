#include "bbs/users/username.h"

#include <array>
#include <cstdint>
#include <utility>

#include "bbs/charset/ascii.h"
#include "protocol/limits.h"

namespace bbs {

static_assert(kLongestName == kNameSize - 1);

namespace {

// The capitals of CP437 above 7Fh whose small letter is in the code page.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 10> kHighPairs = {{
    {0x80, 0x87},  // Ç ç
    {0x9A, 0x81},  // Ü ü
    {0x90, 0x82},  // É é
    {0x8E, 0x84},  // Ä ä
    {0x8F, 0x86},  // Å å
    {0x92, 0x91},  // Æ æ
    {0x99, 0x94},  // Ö ö
    {0xA5, 0xA4},  // Ñ ñ
    {0xE4, 0xE5},  // Σ σ
    {0xE8, 0xED},  // Φ φ
}};

struct FoldTable {
    std::array<std::uint8_t, 256> small{};
    constexpr FoldTable()
    {
        for (std::size_t b = 0; b < small.size(); ++b) small[b] = static_cast<std::uint8_t>(b);
        for (std::uint8_t b = 'A'; b <= 'Z'; ++b) small[b] = static_cast<std::uint8_t>(asciilower(static_cast<char>(b)));
        for (auto [capital, letter] : kHighPairs) small[capital] = letter;
    }
};

constexpr FoldTable kFold;

bool fitsrecord(std::string_view name) { return !name.empty() && name.size() <= kLongestName; }

// Bytes that are never a printable character on a caller's screen: the
// controls, DEL, and FFh (a blank that would make look-alike names).
bool printable(std::string_view name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == 0xFF) return false;
    return true;
}

}  // namespace

std::optional<std::string> givenname(std::string_view typed)
{
    const auto begin = typed.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    const auto end = typed.find_last_not_of(' ');
    std::string_view name = typed.substr(begin, end - begin + 1);
    if (!fitsrecord(name) || !printable(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> namefault(std::string_view name)
{
    if (!fitsrecord(name)) return "a name is 1 to 31 characters long";
    if (!printable(name)) return kNameNotPrintable;
    if (name.front() >= '0' && name.front() <= '9') return "a name does not start with a digit";
    if (name.front() == ' ' || name.back() == ' ') return "a name does not start or end with a blank";
    if (isnewuserword(name)) return "\"new\" is the word for registering a new name, not a name";
    return std::nullopt;
}

std::string foldname(std::string_view name)
{
    std::string out(name);
    for (char& c : out) c = static_cast<char>(kFold.small[static_cast<unsigned char>(c)]);
    return out;
}

bool samename(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kFold.small[static_cast<unsigned char>(a[i])] != kFold.small[static_cast<unsigned char>(b[i])]) return false;
    return true;
}

bool isnewuserword(std::string_view name) { return samename(name, kNewUserWord); }

}  // namespace bbs
