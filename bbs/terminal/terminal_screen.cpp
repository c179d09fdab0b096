#include "bbs/terminal/terminal_screen.h"

#include "bbs/charset/cp437.h"

#include <algorithm>
#include <cstring>

namespace bbs {

namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kSo = 0x0E;
constexpr std::uint8_t kSi = 0x0F;

}  // namespace

unsigned sgrsets(std::string_view params)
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
        if (end == std::string_view::npos) end = params.size();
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

ScreenWriter::Pen sgrapply(std::string_view params, ScreenWriter::Pen pen)
{
    std::size_t at = 0;
    for (;;) {
        std::size_t end = params.find(';', at);
        if (end == std::string_view::npos) end = params.size();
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
bool keepspen(std::uint8_t final, std::string_view params)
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
    const std::string_view params = tokens_.params();
    const unsigned sets = final != 'm' ? kSgrNotColour : tokens_.paramslost() ? kSgrUnknown : sgrsets(params);
    if (final != 'm' && !keepspen(final, params)) pen_ = {};
    if (sets & kSgrNotColour || escat_ == std::string::npos) {
        run_.clear();
        if (final == 'm') pen_ = sets & (kSgrNotColour | kSgrUnknown) ? Pen{} : sgrapply(params, pen_);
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
    const Pen after = sets & kSgrUnknown ? Pen{} : sgrapply(params, pen_);
    if (!(sets & kSgrUnknown) && after == pen_) {
        // It sets only what the pen has: the terminal would change nothing.
        out.erase(escat_);
        return;
    }
    if (run_.size() == kRunKept) run_.erase(run_.begin());
    run_.push_back({escat_, out.size(), touches, pen_});
    pen_ = after;
}

bool ScreenWriter::put(std::uint8_t b, std::string& out) const
{
    if (charset_ != Charset::Utf8) {
        out += static_cast<char>(b);
        return true;
    }
    if (b == kSo || b == kSi) return false;
    cp437::appendbyte(out, b);
    return true;
}

void ScreenWriter::puttext(const std::uint8_t* p, std::size_t n, std::string& out) const
{
    if (charset_ != Charset::Utf8) {
        out.append(reinterpret_cast<const char*>(p), n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != kSo && p[i] != kSi) cp437::appendbyte(out, p[i]);
}

void ScreenWriter::take(AnsiToken t, std::uint8_t b, bool ansi, std::string& out)
{
    // The screen codes are followed to find a clear screen and colour
    // changes. Anything but a colour change written whole ends the run in
    // which one may be left out.
    switch (t.kind) {
    case AnsiToken::Kind::Text:
        run_.clear();
        put(b, out);
        return;
    case AnsiToken::Kind::Escape:
        // A sequence cut off by this ESC was sent unfinished: what it does
        // to the pen is not known (nor what ESC and a byte do: ESC 8
        // restores a saved pen; the others are not followed).
        if (t.seq == AnsiSeq::Csi) run_.clear();
        if (t.seq != AnsiSeq::None) pen_ = {};
        escat_ = out.size();
        put(b, out);
        return;
    case AnsiToken::Kind::Intro:
    case AnsiToken::Kind::Param:
        put(b, out);
        return;
    case AnsiToken::Kind::Final:
        break;
    }
    if (t.seq != AnsiSeq::Csi) {  // ESC and one byte
        pen_ = {};
        run_.clear();
        put(b, out);
        return;
    }
    if (b == 'J' && tokens_.params() == "2" && ansi) {
        out += "J\x1b[H";
        run_.clear();
        return;
    }
    if (!put(b, out)) {
        // A sequence ended by SO or SI, which a UTF-8 terminal is not sent:
        // the terminal reads on into what follows, so the pen is not known.
        pen_ = {};
        run_.clear();
        return;
    }
    endsequence(b, out);
}

void ScreenWriter::write(const std::uint8_t* p, std::size_t n, bool ansi, std::string& out, CursorColumn* cursor)
{
    // Positions in `out` are this write's: what came before may be sent.
    escat_ = std::string::npos;
    run_.clear();
    for (std::size_t i = 0; i < n;) {
        if (tokens_.open() == AnsiSeq::None && p[i] != kEscape) {
            // Text up to the next ESC, a run at a time: the tokenizer would
            // call each byte text and stay where it is.
            const void* esc = std::memchr(p + i, kEscape, n - i);
            const std::size_t end = esc ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - p) : n;
            run_.clear();
            if (cursor) cursor->text(p + i, end - i);
            puttext(p + i, end - i, out);
            i = end;
            continue;
        }
        if (const std::size_t whole = tokens_.wholecsi(p + i, n - i)) {
            // A whole CSI, as its bytes one by one would go: its start noted,
            // its bytes sent (all ASCII), its final byte read.
            const std::uint8_t final = p[i + whole - 1];
            if (cursor) cursor->wholecsi(p + i, whole, tokens_);
            escat_ = out.size();
            if (final == 'J' && ansi && tokens_.params() == "2") {
                out.append(reinterpret_cast<const char*>(p + i), whole);
                out += "\x1b[H";
                run_.clear();
            } else {
                out.append(reinterpret_cast<const char*>(p + i), whole);
                endsequence(final, out);
            }
            i += whole;
            continue;
        }
        const std::uint8_t b = p[i++];
        const AnsiToken t = tokens_.step(b);
        if (cursor) cursor->take(t, b, tokens_);
        take(t, b, ansi, out);
    }
}

namespace {

// The first number of a CSI's parameters, or `none` when it has none.
int firstparam(std::string_view params, int none)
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

void CursorColumn::csi(std::uint8_t final, std::string_view params)
{
    switch (final) {
    case 'C':  // forward
        column_ += firstparam(params, 1);
        return;
    case 'D':  // back, not past the margin
        column_ = std::max(0, column_ - firstparam(params, 1));
        return;
    case 'G':  // to a column of the line
        column_ = firstparam(params, 1) - 1;
        return;
    case 'H':
    case 'f': {  // a position with a row: the line the cursor lands on is not this one
        auto semi = params.find(';');
        column_ = semi == std::string_view::npos ? 0 : firstparam(params.substr(semi + 1), 1) - 1;
        known_ = false;
        return;
    }
    case 'J':
        if (params == "2") {  // a clear screen homes the cursor (ScreenWriter sees to it)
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
    for (std::size_t i = 0; i < n; ++i) take(tokens_.step(p[i]), p[i], tokens_);
}

void CursorColumn::linestart(std::uint8_t b)
{
    // What follows is a new line, whatever came before.
    if (b == '\r') column_ = 0;
    line_.clear();
    known_ = b == '\r' || column_ == 0;
}

void CursorColumn::text(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b == '\r' || b == '\n') {
            linestart(b);
            continue;
        }
        if (known_) {
            if (line_.size() < kLineKept) line_ += static_cast<char>(b);
            else known_ = false;
        }
        if (b >= 32) ++column_;  // the other controls do not move it
        else if (b == 8) column_ = std::max(0, column_ - 1);
        else if (b == '\t') column_ = (column_ / 8 + 1) * 8;
    }
}

void CursorColumn::wholecsi(const std::uint8_t* p, std::size_t n, const AnsiTokenizer& tokens)
{
    // No CR or LF in it: the bytes join the line (past the bound, the line
    // is not known), and the final byte moves the cursor.
    if (known_) {
        if (line_.size() + n <= kLineKept) line_.append(reinterpret_cast<const char*>(p), n);
        else known_ = false;
    }
    csi(p[n - 1], tokens.params());
}

void CursorColumn::take(AnsiToken t, std::uint8_t b, const AnsiTokenizer& tokens)
{
    if (b == '\r' || b == '\n') {
        linestart(b);
        return;
    }
    if (known_) {
        if (line_.size() < kLineKept) line_ += static_cast<char>(b);
        else known_ = false;
    }
    if (t.kind == AnsiToken::Kind::Text) {
        if (b == 8) column_ = std::max(0, column_ - 1);
        else if (b == '\t') column_ = (column_ / 8 + 1) * 8;
        else if (b >= 32) ++column_;  // the other controls do not move it
    } else if (t.kind == AnsiToken::Kind::Final && t.seq == AnsiSeq::Csi) {
        csi(b, tokens.params());
    }
}

}  // namespace bbs
