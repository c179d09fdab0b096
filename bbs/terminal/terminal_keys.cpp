#include "bbs/terminal/terminal_keys.h"

#include <charconv>

#include "bbs/charset/cp437.h"

namespace bbs {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBs = 0x08;
// A longer "sequence" is noise: it is still dropped up to its final byte,
// but only this much of its parameters is kept.
constexpr std::size_t kParamsKept = 16;

bool csiparam(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }   // parameter and intermediate bytes
bool csifinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

KeyReader::Waiting KeyReader::waiting() const
{
    if (state_ == State::Escape) return Waiting::Escape;
    if (state_ != State::Text || more_ > 0) return Waiting::Sequence;
    return Waiting::Nothing;
}

void KeyReader::expire(std::string& keys)
{
    if (state_ == State::Escape) keys += static_cast<char>(kEsc);
    state_ = State::Text;
    more_ = 0;
}

void KeyReader::feed(std::uint8_t b, std::string& keys)
{
    switch (state_) {
    case State::Text:
        text(b, keys);
        return;
    case State::Escape:
        if (b == '[') {
            state_ = State::Csi;
            params_.clear();
            length_ = 0;
        } else if (b == 'O') {
            state_ = State::Ss3;
        } else {
            // Not a sequence: the ESC was a key of its own (Alt+key sends ESC first).
            keys += static_cast<char>(kEsc);
            state_ = State::Text;
            text(b, keys);
        }
        return;
    case State::Csi:
        if (b == '[' && length_ == 0) {
            state_ = State::Console;  // "ESC [ [ A": a function key of the Linux console
        } else if (csiparam(b)) {
            if (params_.size() < kParamsKept) params_ += static_cast<char>(b);
            ++length_;
        } else if (csifinal(b)) {
            state_ = State::Text;
            endcsi(b, keys);
        } else {
            // A control or 8-bit byte cannot be part of it: the sequence is broken.
            state_ = State::Text;
            text(b, keys);
        }
        return;
    case State::Ss3:
    case State::Console: {
        const bool ss3 = state_ == State::Ss3;
        state_ = State::Text;
        if (b < 0x20 || b > 0x7E) {
            text(b, keys);  // broken: the byte is a key of its own
            return;
        }
        if (!ss3) return;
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
}

void KeyReader::endcsi(std::uint8_t final, std::string& keys)
{
    // Cursor keys carry no parameter but a modifier ("1;5C"); Home and End
    // come as H and F or as "1~" / "7~" and "4~" / "8~".
    const bool plain = params_.empty() || params_.rfind("1;", 0) == 0;
    switch (final) {
    case 'A': if (plain) edit(EditKey::Up, keys); return;
    case 'B': if (plain) edit(EditKey::Down, keys); return;
    case 'C': if (plain) edit(EditKey::Right, keys); return;
    case 'D': if (plain) edit(EditKey::Left, keys); return;
    case 'H': if (plain) edit(EditKey::Home, keys); return;
    case 'F': if (plain) edit(EditKey::End, keys); return;
    case '~':
        if (params_ == "1" || params_ == "7") edit(EditKey::Home, keys);
        else if (params_ == "4" || params_ == "8") edit(EditKey::End, keys);
        return;
    default:
        break;
    }
    if (final != 'R' || !onreport) return;
    auto semi = params_.find(';');
    if (semi == std::string::npos) return;
    CursorReport r;
    const char* p = params_.data();
    auto [e1, ec1] = std::from_chars(p, p + semi, r.row);
    auto [e2, ec2] = std::from_chars(p + semi + 1, p + params_.size(), r.col);
    if (ec1 != std::errc{} || ec2 != std::errc{} || e1 != p + semi || e2 != p + params_.size()) return;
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
    if (b == kEsc) {
        state_ = State::Escape;
        return;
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
