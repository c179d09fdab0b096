#include "bbs/callers/terminal_screen.h"

#include "bbs/callers/cp437.h"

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

}  // namespace bbs
