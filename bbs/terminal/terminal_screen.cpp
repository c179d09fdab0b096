#include "bbs/terminal/terminal_screen.h"

#include "bbs/charset/cp437.h"

#include <algorithm>

namespace bbs {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSo = 0x0E;
constexpr std::uint8_t kSi = 0x0F;
constexpr std::size_t kParamsKept = 8;

}  // namespace

unsigned sgrsets(const std::string& params)
{
    // Attribute bits: bold, faint, foreground, background, and "all the
    // others" (what only a reset sets among those modelled).
    constexpr unsigned kBold = 1, kFaint = 2, kFore = 4, kBack = 8, kOthers = 16;
    constexpr unsigned kAll = kBold | kFaint | kFore | kBack | kOthers;
    static_assert(kAll == kSgrAll);
    for (char c : params)
        if ((c < '0' || c > '9') && c != ';' && c != ':') return kSgrNotColour;
    unsigned sets = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = params.find(';', at);
        if (end == std::string::npos) end = params.size();
        int value = 0;
        if (end - at > 3) return kSgrUnknown;
        for (std::size_t i = at; i < end; ++i) {
            if (params[i] < '0' || params[i] > '9') return kSgrUnknown;  // sub-parameters, private marks
            value = value * 10 + (params[i] - '0');
        }
        if (value == 0) sets |= kAll;
        else if (value == 1) sets |= kBold;
        else if (value == 2) sets |= kFaint;
        else if (value == 22) sets |= kBold | kFaint;
        else if ((value >= 30 && value <= 37) || value == 39 || (value >= 90 && value <= 97)) sets |= kFore;
        else if ((value >= 40 && value <= 47) || value == 49 || (value >= 100 && value <= 107)) sets |= kBack;
        else return kSgrUnknown;
        if (end == params.size()) return sets;
        at = end + 1;
    }
}

ScreenWriter::Pen sgrapply(const std::string& params, ScreenWriter::Pen pen)
{
    std::size_t at = 0;
    for (;;) {
        std::size_t end = params.find(';', at);
        if (end == std::string::npos) end = params.size();
        int value = 0;
        for (std::size_t i = at; i < end; ++i) value = value * 10 + (params[i] - '0');
        if (value == 0) pen = {0, 0, 39, 49, 0};
        else if (value == 1) pen.bold = 1;
        else if (value == 2) pen.faint = 1;
        else if (value == 22) pen.bold = pen.faint = 0;
        else if ((value >= 30 && value <= 37) || value == 39 || (value >= 90 && value <= 97)) pen.fore = value;
        else pen.back = value;   // sgrsets has let through nothing else
        if (end == params.size()) return pen;
        at = end + 1;
    }
}

namespace {

// A sequence that moves the cursor or erases, which leaves the pen as it is.
bool keepspen(std::uint8_t final, const std::string& params)
{
    for (char c : params)
        if ((c < '0' || c > '9') && c != ';') return false;
    switch (final) {
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'H': case 'f': case 'd':
    case 'J': case 'K': case 'r':
        return true;
    default:
        return false;
    }
}

}  // namespace

// A sequence's last byte has been written to `out`.
void ScreenWriter::endsequence(std::uint8_t final, std::string& out)
{
    const unsigned sets = final != 'm' ? kSgrNotColour : paramslost_ ? kSgrUnknown : sgrsets(params_);
    if (final != 'm' && !keepspen(final, params_)) pen_ = {};
    if (sets & kSgrNotColour || escat_ == std::string::npos) {
        run_.clear();
        if (final == 'm') pen_ = sets & (kSgrNotColour | kSgrUnknown) ? Pen{} : sgrapply(params_, pen_);
        return;
    }
    // What this one sets anew whatever came before; one it does not model
    // sets nothing that counts, and may change anything.
    const unsigned writes = sets & kSgrUnknown ? 0 : sets;
    const unsigned touches = sets & kSgrUnknown ? kSgrAll : sets;
    if (run_.empty() || run_.back().end != escat_) run_.clear();
    // The ones right before it that change nothing it does not set anew:
    // the screen never shows them.
    while (!run_.empty() && (run_.back().touches & ~writes) == 0) {
        out.erase(run_.back().at, run_.back().end - run_.back().at);
        escat_ = run_.back().at;
        pen_ = run_.back().before;
        run_.pop_back();
    }
    const Pen after = sets & kSgrUnknown ? Pen{} : sgrapply(params_, pen_);
    if (!(sets & kSgrUnknown) && after == pen_) {
        // It sets only what the pen has: the terminal would change nothing.
        out.erase(escat_);
        return;
    }
    if (run_.size() == kRunKept) run_.erase(run_.begin());
    run_.push_back({escat_, out.size(), touches, pen_});
    pen_ = after;
}

void ScreenWriter::write(const std::uint8_t* p, std::size_t n, bool ansi, std::string& out)
{
    // Positions in `out` are this write's: what came before may be sent.
    escat_ = std::string::npos;
    run_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = p[i];
        // The screen codes are followed to find a clear screen and colour changes.
        bool ended = false;
        switch (state_) {
        case State::Text:
            if (b == kEsc) {
                state_ = State::Escape;
                escat_ = out.size();
            }
            break;
        case State::Escape:
            state_ = b == '[' ? State::Csi : State::Text;
            params_.clear();
            paramslost_ = false;
            if (b != '[') pen_ = {};  // ESC 8 restores a saved pen; the others are not followed
            if (b == kEsc) {
                state_ = State::Escape;
                escat_ = out.size();
            }
            break;
        case State::Csi:
            if (b >= 0x20 && b <= 0x3F) {
                if (params_.size() < kParamsKept) params_ += static_cast<char>(b);
                else paramslost_ = true;
            } else {
                state_ = b == kEsc ? State::Escape : State::Text;
                if (b == 'J' && params_ == "2" && ansi) {
                    out += "J\x1b[H";
                    run_.clear();
                    continue;
                }
                ended = b != kEsc;
                if (b == kEsc) {
                    run_.clear();
                    pen_ = {};
                }
            }
            break;
        }
        // Anything but a colour change written whole ends the run in which
        // one may be left out.
        if (state_ == State::Text && !ended) run_.clear();
        const std::size_t before = out.size();
        if (charset_ == Charset::Utf8) {
            if (b == kSo || b == kSi) continue;
            cp437::appendbyte(out, b);
        } else {
            out += static_cast<char>(b);
        }
        if (b == kEsc && state_ == State::Escape) escat_ = before;
        if (ended) endsequence(b, out);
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

void CursorColumn::follow(const std::uint8_t* p, std::size_t n)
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
