#include "bbs/callers/terminal_screen.h"

#include "bbs/callers/cp437.h"

#include <algorithm>

namespace bbs {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSo = 0x0E;
constexpr std::uint8_t kSi = 0x0F;
constexpr std::size_t kParamsKept = 8;

}  // namespace

void ScreenWriter::write(const std::uint8_t* p, std::size_t n, bool ansi, std::string& out)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = p[i];
        // The screen codes are followed only to find a clear screen.
        switch (state_) {
        case State::Text:
            if (b == kEsc) state_ = State::Escape;
            break;
        case State::Escape:
            state_ = b == '[' ? State::Csi : State::Text;
            params_.clear();
            if (b == kEsc) state_ = State::Escape;
            break;
        case State::Csi:
            if (b >= 0x20 && b <= 0x3F) {
                if (params_.size() < kParamsKept) params_ += static_cast<char>(b);
            } else {
                state_ = b == kEsc ? State::Escape : State::Text;
                if (b == 'J' && params_ == "2" && ansi) {
                    out += "J\x1b[H";
                    continue;
                }
            }
            break;
        }
        if (charset_ == Charset::Utf8) {
            if (b == kSo || b == kSi) continue;
            cp437::appendbyte(out, b);
        } else {
            out += static_cast<char>(b);
        }
    }
}

namespace {

// The first number of a CSI's parameters, or `none` when it has none.
int firstparam(const std::string& params, int none)
{
    int v = 0;
    bool any = false;
    for (char c : params) {
        if (c < '0' || c > '9') break;
        v = std::min(v * 10 + (c - '0'), 9999);
        any = true;
    }
    return any && v > 0 ? v : none;
}

}  // namespace

void CursorColumn::csi(std::uint8_t final)
{
    switch (final) {
    case 'C':  // forward
        column_ += firstparam(params_, 1);
        return;
    case 'D':  // back, not past the margin
        column_ = std::max(0, column_ - firstparam(params_, 1));
        return;
    case 'G':  // to a column of the line
        column_ = firstparam(params_, 1) - 1;
        return;
    case 'H':
    case 'f': {  // a position with a row: the line the cursor lands on is not this one
        auto semi = params_.find(';');
        column_ = semi == std::string::npos ? 0 : firstparam(params_.substr(semi + 1), 1) - 1;
        known_ = false;
        return;
    }
    case 'J':
        if (params_ == "2") {  // a clear screen homes the cursor (ScreenWriter sees to it)
            column_ = 0;
            known_ = false;
        }
        return;
    case 's':
    case 'u':
    case 'A':
    case 'B':
        known_ = false;
        return;
    default:
        return;
    }
}

void CursorColumn::write(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b == '\r' || b == '\n') {
            // A line start: what follows is a new line, whatever came before.
            if (b == '\r') column_ = 0;
            line_.clear();
            known_ = b == '\r' || column_ == 0;
            state_ = State::Text;
            continue;
        }
        if (known_) {
            if (line_.size() < kLineKept) line_ += static_cast<char>(b);
            else known_ = false;
        }
        switch (state_) {
        case State::Text:
            if (b == kEsc) state_ = State::Escape;
            else if (b == 8) column_ = std::max(0, column_ - 1);
            else if (b == '\t') column_ = (column_ / 8 + 1) * 8;
            else if (b >= 32) ++column_;  // the other controls do not move it
            break;
        case State::Escape:
            params_.clear();
            state_ = b == '[' ? State::Csi : (b == kEsc ? State::Escape : State::Text);
            break;
        case State::Csi:
            if (b >= 0x20 && b <= 0x3F) {
                if (params_.size() < kParamsKept) params_ += static_cast<char>(b);
            } else {
                state_ = b == kEsc ? State::Escape : State::Text;
                csi(b);
            }
            break;
        }
    }
}

}  // namespace bbs
