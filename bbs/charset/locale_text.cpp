/*
 * Converts text between the locale's character set and CP437, with UTF-8 as the form in between.
 * The C library's iconv does the step between the locale's set and UTF-8, and is skipped when the
 * set is read as UTF-8; the code page tables do the other step. Text coming in is taken whole or
 * refused with a reason, while text going out keeps its length in characters by showing '?' for
 * what the set lacks.
 */
#include "bbs/charset/locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <memory>
#include <type_traits>
#include <vector>

#include "bbs/charset/cp437.h"

namespace bbs::charset {

namespace {

struct FreeLocale {
    void operator()(locale_t l) const { freelocale(l); }
};

// Owns an iconv descriptor. A failed iconv_open gives -1 rather than null, so that is the value
// tested before closing; copying is barred because two owners would close it twice.
struct CloseIconv {
    iconv_t cd;
    explicit CloseIconv(iconv_t c) : cd(c) {}
    ~CloseIconv()
    {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    CloseIconv(const CloseIconv&) = delete;
    CloseIconv& operator=(const CloseIconv&) = delete;
    bool open() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// One UTF-8 character from `s` at `i` (advanced past it); nullopt for a
// broken sequence, an overlong form or a surrogate.
std::optional<char32_t> decodeutf8(std::string_view s, std::size_t& i)
{
    // The caller sees to it that i is inside s. On failure i stays where it was, so a loop must
    // stop rather than go on.
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow; a continuation byte or F8h and above cannot lead
    // and gives -1.
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return std::nullopt;
    char32_t c = more == 0 ? b : more == 1 ? (b & 0x1F) : more == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= more; ++k) {
        std::size_t at = i + static_cast<std::size_t>(k);
        if (at >= s.size()) return std::nullopt;
        auto t = static_cast<unsigned char>(s[at]);
        if ((t & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (t & 0x3F);
    }
    // The least value each length may carry. C0 AF would decode to 2Fh, which fits in one byte, so
    // it is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += static_cast<std::size_t>(more) + 1;
    return c;
}

// UTF-8 text in `codeset`, a character by character, '?' for one it lacks.
std::string fromutf8(const std::string& utf8, const std::string& codeset)
{
    if (readasutf8(codeset)) return utf8;
    CloseIconv cd(iconv_open(codeset.c_str(), "UTF-8"));
    // A set iconv does not know leaves the text in UTF-8 instead of losing it.
    if (!cd.open()) return utf8;
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t at = i;
        if (!decodeutf8(utf8, i)) break;
        std::string one = utf8.substr(at, i - at);
        char* ip = one.data();
        std::size_t il = one.size();
        char* op = buf;
        std::size_t ol = sizeof buf;
        // Each character is converted on its own, so that a failure costs one '?' and not the rest
        // of the text.
        if (iconv(cd.cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            // Puts the descriptor back in its initial state before the next character.
            iconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(buf, static_cast<std::size_t>(op - buf));
        }
    }
    return out;
}

// `text` from `codeset` into UTF-8; nullopt for bytes that are no text in it.
std::optional<std::string> toutf8(std::string_view text, const std::string& codeset)
{
    if (readasutf8(codeset)) return std::string(text);
    CloseIconv cd(iconv_open("UTF-8", codeset.c_str()));
    if (!cd.open()) return std::nullopt;
    std::string in(text);
    // Four bytes is the longest UTF-8 form of a character, so there is room for one such character
    // for each byte read.
    std::vector<char> out(in.size() * 4 + 4);
    char* ip = in.data();
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    // An incomplete character at the end counts as a failure as well.
    if (iconv(cd.cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(op - out.data()));
}

}  // namespace

// The names are compared exactly; another spelling of UTF-8 goes through iconv.
bool readasutf8(const std::string& codeset) { return codeset == "UTF-8" || codeset == "ANSI_X3.4-1968"; }

std::string localecodeset()
{
    // A locale the environment names but the machine lacks is the C locale.
    std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> loc(newlocale(LC_CTYPE_MASK, "", locale_t{}));
    if (!loc) loc.reset(newlocale(LC_CTYPE_MASK, "C", locale_t{}));
    if (!loc) return "ANSI_X3.4-1968";
    // The name is copied into the result before loc frees the locale it may belong to.
    return nl_langinfo_l(CODESET, loc.get());
}

std::optional<std::string> tocp437(std::string_view text, const std::string& codeset, Refusal& why)
{
    auto utf8 = toutf8(text, codeset);
    if (!utf8) {
        why = {Refusal::Kind::broken, {}};
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < utf8->size();) {
        std::size_t at = i;
        auto c = decodeutf8(*utf8, i);
        // Needed for a set read as UTF-8, whose bytes toutf8 hands on unchecked.
        if (!c) {
            why = {Refusal::Kind::broken, {}};
            return std::nullopt;
        }
        // Refuses 00h-1Fh, 7Fh and 80h-9Fh. A0h, the no-break space, passes and becomes FFh.
        if (*c < 0x20 || (*c >= 0x7F && *c < 0xA0)) {
            why = {Refusal::Kind::control, {}};
            return std::nullopt;
        }
        auto b = cp437::fromunicode(*c);
        if (!b) {
            // Turned back into the shell's own set, so that a message can show the character as it
            // was typed.
            why = {Refusal::Kind::lacking, fromutf8(utf8->substr(at, i - at), codeset)};
            return std::nullopt;
        }
        out += static_cast<char>(*b);
    }
    return out;
}

std::string fromcp437(std::string_view cp437, const std::string& codeset)
{
    std::string utf8;
    for (char c : cp437) cp437::appendbyte(utf8, static_cast<std::uint8_t>(c));
    // appendbyte makes only well-formed UTF-8, so fromutf8 does not stop early here.
    return fromutf8(utf8, codeset);
}

}  // namespace bbs::charset
