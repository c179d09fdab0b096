#include "bbs/terminal/terminal_keys.h"

#include <charconv>

#include "bbs/charset/cp437.h"

namespace bbs {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBs = 0x08;

}  // namespace

KeyReader::Waiting KeyReader::waiting() const
{
    if (tokens_.open() == AnsiSeq::Esc) return Waiting::Escape;
    if (tokens_.open() != AnsiSeq::None || more_ > 0) return Waiting::Sequence;
    return Waiting::Nothing;
}

void KeyReader::expire(std::string& keys)
{
    if (tokens_.open() == AnsiSeq::Esc) keys += static_cast<char>(kEsc);
    tokens_.reset();
    more_ = 0;
}

void KeyReader::feed(std::uint8_t b, std::string& keys)
{
    using K = AnsiToken::Kind;
    const AnsiToken t = tokens_.step(b);
    switch (t.kind) {
    case K::Text:
        // A byte that starts no sequence after ESC: the ESC was a key of its
        // own (Alt+key sends ESC first). One that broke a sequence off is a
        // key of its own too; the sequence is dropped.
        if (t.seq == AnsiSeq::Esc) keys += static_cast<char>(kEsc);
        text(b, keys);
        return;
    case K::Escape:
        if (t.seq == AnsiSeq::Esc) keys += static_cast<char>(kEsc);
        more_ = 0;  // a character being read is broken off
        return;
    case K::Intro:
    case K::Param:
        return;
    case K::Final:
        if (t.seq == AnsiSeq::Csi) {
            endcsi(b, keys);
            return;
        }
        if (t.seq != AnsiSeq::Ss3) return;  // the Linux console's function keys are dropped
        switch (b) {  // application cursor mode
        case 'A': edit(EditKey::Up, keys); break;
        case 'B': edit(EditKey::Down, keys); break;
        case 'C': edit(EditKey::Right, keys); break;
        case 'D': edit(EditKey::Left, keys); break;
        case 'H': edit(EditKey::Home, keys); break;
        case 'F': edit(EditKey::End, keys); break;
        default: break;
        }
        return;
    }
}

void KeyReader::endcsi(std::uint8_t final, std::string& keys)
{
    // Cursor keys carry no parameter but a modifier ("1;5C"); Home and End
    // come as H and F or as "1~" / "7~" and "4~" / "8~".
    const std::string_view params = tokens_.params();
    const bool plain = params.empty() || params.starts_with("1;");
    switch (final) {
    case 'A': if (plain) edit(EditKey::Up, keys); return;
    case 'B': if (plain) edit(EditKey::Down, keys); return;
    case 'C': if (plain) edit(EditKey::Right, keys); return;
    case 'D': if (plain) edit(EditKey::Left, keys); return;
    case 'H': if (plain) edit(EditKey::Home, keys); return;
    case 'F': if (plain) edit(EditKey::End, keys); return;
    case '~':
        if (params == "1" || params == "7") edit(EditKey::Home, keys);
        else if (params == "4" || params == "8") edit(EditKey::End, keys);
        return;
    default:
        break;
    }
    if (final != 'R' || !onreport) return;
    auto semi = params.find(';');
    if (semi == std::string_view::npos) return;
    CursorReport r;
    const char* p = params.data();
    auto [e1, ec1] = std::from_chars(p, p + semi, r.row);
    auto [e2, ec2] = std::from_chars(p + semi + 1, p + params.size(), r.col);
    if (ec1 != std::errc{} || ec2 != std::errc{} || e1 != p + semi || e2 != p + params.size()) return;
    if (r.row < 1 || r.col < 1) return;  // rows and columns count from 1
    onreport(r);
}

void KeyReader::text(std::uint8_t b, std::string& keys)
{
    if (charset_ == Charset::Utf8 && more_ > 0) {
        if ((b & 0xC0) == 0x80) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--more_ > 0) return;
            bool valid = cp_ >= least_ && cp_ <= 0x10FFFF && !(cp_ >= 0xD800 && cp_ <= 0xDFFF);
            if (valid) keys += static_cast<char>(cp437::fromunicode(cp_).value_or('?'));
            return;
        }
        more_ = 0;  // broken: what came of the character is dropped, this byte counts anew
    }
    if (b == kDel) {
        keys += static_cast<char>(kBs);
        return;
    }
    if (b < 0x80 || charset_ == Charset::Cp437) {
        keys += static_cast<char>(b);
        return;
    }
    if ((b & 0xE0) == 0xC0) {
        cp_ = b & 0x1F;
        more_ = 1;
        least_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        cp_ = b & 0x0F;
        more_ = 2;
        least_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        cp_ = b & 0x07;
        more_ = 3;
        least_ = 0x10000;
    }
    // A stray continuation byte or an invalid lead byte is dropped.
}

}  // namespace bbs
