// The escape-sequence grammar of the terminal layer, in one place: every byte
// the layer reads for its screen codes goes through an AnsiTokenizer, which
// says what the byte is (text, the ESC that starts a sequence, a CSI's
// parameter, the byte that ends a sequence); the readers decide what it
// means to them. It knows two grammars, because the two directions differ:
//
//   - Output: the board's bytes on their way to the caller, as ScreenWriter
//     (which drops and adds codes) and CursorColumn (which follows the
//     cursor) read them. ESC and one byte, or ESC [ parameters (20h-3Fh) and
//     any other byte as the last; an ESC inside a sequence cuts it off and
//     starts the next. Only the screen codes the host acts on need reading,
//     and both readers must agree on where a sequence ends, so they share one
//     tokenizer pass per write.
//   - Keys: what a caller's terminal types, as KeyReader reads it. A CSI ends
//     with a final byte (40h-7Eh) and any other byte breaks it off and counts
//     as typed; ESC O takes one more byte (SS3: the cursor keys in
//     application mode) and so does ESC [ [ (the Linux console's function
//     keys); ESC and a byte that starts none of these is the ESC key and
//     that byte (Alt+key).
//
// A CSI's parameters are kept up to a bound (the rest counted as lost): a
// longer sequence is noise, still read to its end. The tokenizer has no
// clock; a reader that times out a sequence calls reset().
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace bbs {

enum class AnsiGrammar : std::uint8_t { Output, Keys };

// The sequences the grammars know.
enum class AnsiSeq : std::uint8_t { None, Esc, Csi, Ss3, Console };

struct AnsiToken {
    enum class Kind : std::uint8_t {
        Text,    // a byte of text (in Keys, also the byte that broke a sequence off)
        Escape,  // the ESC that starts a sequence
        Intro,   // the byte after ESC that opens a longer one ('[', and in Keys 'O' and CSI's '[')
        Param,   // a CSI's parameter or intermediate byte
        Final,   // the byte that ends a sequence (of a two-byte escape: its second byte)
    };
    Kind kind;
    // Intro, Param, Final: the sequence the byte belongs to. Text, Escape:
    // the sequence this byte cut off unfinished, None when there was none.
    AnsiSeq seq;
};

class AnsiTokenizer {
public:
    explicit AnsiTokenizer(AnsiGrammar g = AnsiGrammar::Output) : grammar_(g) {}

    AnsiToken step(std::uint8_t b)
    {
        using K = AnsiToken::Kind;
        switch (open_) {
        case AnsiSeq::None:
            if (b == kEsc) return to(AnsiSeq::Esc, K::Escape, AnsiSeq::None);
            return {K::Text, AnsiSeq::None};
        case AnsiSeq::Esc:
            if (b == '[') {
                size_ = 0;
                lost_ = false;
                return to(AnsiSeq::Csi, K::Intro, AnsiSeq::Csi);
            }
            if (b == kEsc) return {K::Escape, AnsiSeq::Esc};
            if (grammar_ == AnsiGrammar::Output) return to(AnsiSeq::None, K::Final, AnsiSeq::Esc);
            if (b == 'O') return to(AnsiSeq::Ss3, K::Intro, AnsiSeq::Ss3);
            return to(AnsiSeq::None, K::Text, AnsiSeq::Esc);
        case AnsiSeq::Csi:
            if (grammar_ == AnsiGrammar::Keys && b == '[' && size_ == 0 && !lost_)
                return to(AnsiSeq::Console, K::Intro, AnsiSeq::Console);
            if (b >= 0x20 && b <= 0x3F) {
                if (size_ < kept()) params_[size_++] = static_cast<char>(b);
                else lost_ = true;
                return {K::Param, AnsiSeq::Csi};
            }
            if (b == kEsc) return to(AnsiSeq::Esc, K::Escape, AnsiSeq::Csi);
            if (grammar_ == AnsiGrammar::Output || (b >= 0x40 && b <= 0x7E))
                return to(AnsiSeq::None, K::Final, AnsiSeq::Csi);
            return to(AnsiSeq::None, K::Text, AnsiSeq::Csi);
        case AnsiSeq::Ss3:
        case AnsiSeq::Console: {
            const AnsiSeq seq = open_;
            if (b == kEsc) return to(AnsiSeq::Esc, K::Escape, seq);
            if (b < 0x20 || b > 0x7E) return to(AnsiSeq::None, K::Text, seq);
            return to(AnsiSeq::None, K::Final, seq);
        }
        }
        return {K::Text, AnsiSeq::None};
    }

    // Between sequences, a whole CSI at the start of `p` (ESC [, parameters,
    // a final byte 40h-7Eh, all within the `n` bytes) is read at once, as
    // stepping through it would: its length, 0 when there is none (the bytes
    // are then stepped through one by one).
    std::size_t wholecsi(const std::uint8_t* p, std::size_t n)
    {
        if (open_ != AnsiSeq::None || n < 3 || p[0] != kEsc || p[1] != '[') return 0;
        std::size_t end = 2;
        while (end < n && p[end] >= 0x20 && p[end] <= 0x3F) ++end;
        if (end == n || p[end] < 0x40 || p[end] > 0x7E) return 0;
        if (grammar_ == AnsiGrammar::Keys && p[2] == '[') return 0;  // the console's keys
        const std::size_t count = end - 2;
        size_ = std::min(count, kept());
        lost_ = count > size_;
        for (std::size_t i = 0; i < size_; ++i) params_[i] = static_cast<char>(p[2 + i]);
        return end + 1;
    }

    // The sequence being read; None between sequences.
    AnsiSeq open() const { return open_; }
    // The parameters of the CSI being read or just ended, as far as kept.
    std::string_view params() const { return {params_.data(), size_}; }
    bool paramslost() const { return lost_; }
    // What is being read is dropped: the next byte is text.
    void reset() { open_ = AnsiSeq::None; }

    static constexpr std::size_t kOutputParamsKept = 8;
    static constexpr std::size_t kKeyParamsKept = 16;

private:
    static constexpr std::uint8_t kEsc = 0x1B;
    std::size_t kept() const { return grammar_ == AnsiGrammar::Output ? kOutputParamsKept : kKeyParamsKept; }
    AnsiToken to(AnsiSeq next, AnsiToken::Kind k, AnsiSeq seq)
    {
        open_ = next;
        return {k, seq};
    }

    AnsiGrammar grammar_;
    AnsiSeq open_ = AnsiSeq::None;
    std::array<char, kKeyParamsKept> params_{};
    std::size_t size_ = 0;
    bool lost_ = false;
};

}  // namespace bbs
