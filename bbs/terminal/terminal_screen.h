// What goes to a caller's terminal: the board's bytes (CP437, ANSI-BBS
// screen codes) as that terminal needs them.
//
//   - For a UTF-8 terminal every byte 80h-FFh becomes its character in UTF-8,
//     so a door's one byte a column stays one column. Controls stay controls,
//     but SO and SI, which would switch a terminal to another character set,
//     never go out raw; 8-bit C1 bytes cannot either, as 80h-9Fh are
//     characters of the code page.
//   - On an ANSI-BBS terminal a clear screen (ESC [2J) also homes the
//     cursor; VT-family terminals clear without homing, so for callers with
//     ANSI the cursor is homed behind it (which changes nothing on a terminal
//     that homes by itself). A caller without ANSI gets no sequence of the
//     host's own.
//
//   - A colour change (SGR, ESC [ ... m) that the next one, right behind it
//     with nothing between, overrides in every attribute it sets is left
//     out: the screen is the same, and a paste in a chat (each key wrapped
//     in the typist's colour and back) carries some half the bytes. Only
//     the attributes both are known to set exactly are compared (reset,
//     bold, faint, the 8 and 16 colours); a change with any other
//     parameter is left out only before a reset, and one with another
//     parameter never leaves out the one before it.
//   - A colour change that sets only what the terminal's pen already has is
//     left out too, so a paste's keys, each in the same colour, go as the
//     characters alone. The pen is followed through what is sent (those
//     same attributes, each known or not); it is unknown at the start, and
//     forgotten at anything that may change it other than a colour change
//     followed in full: any escape sequence but the cursor moves and erases
//     (a restore of the cursor restores its pen too), a colour change with
//     another parameter.
//
// The writer reads the screen codes with the layer's one tokenizer
// (ansi_tokens.h), and hands each token on to the CursorColumn that follows
// the same bytes, so a write is read once.
//
// Bytes pass at once, never held back: a colour change is left out only when
// the one that overrides it came in the same write. A door's bytes come a
// write a port for each frame of its channel (joinruns, bbs/tasks/frames.h),
// however its calls alternated between ports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <string_view>

#include "bbs/terminal/ansi_tokens.h"
#include "bbs/terminal/terminal_keys.h"

namespace bbs {

class CursorColumn;

class ScreenWriter {
public:
    void setcharset(Charset c) { charset_ = c; }
    Charset charset() const { return charset_; }
    // Appends to `out` what the terminal gets for `n` board bytes; `cursor`,
    // when given, follows the same bytes in the same pass.
    void write(const std::uint8_t* p, std::size_t n, bool ansi, std::string& out, CursorColumn* cursor = nullptr);

    // The pen as the bytes sent so far leave it: each attribute's last
    // parameter, -1 unknown.
    struct Pen {
        int bold = -1, faint = -1, fore = -1, back = -1, others = -1;
        bool operator==(const Pen&) const = default;
    };

private:
    void take(AnsiToken t, std::uint8_t b, bool ansi, std::string& out);
    // A run of text between sequences, as the terminal's character set needs it.
    void puttext(const std::uint8_t* p, std::size_t n, std::string& out) const;
    void endsequence(std::uint8_t final, std::string& out);
    // The byte as the terminal's character set needs it; false when it is
    // not sent at all.
    bool put(std::uint8_t b, std::string& out) const;

    Charset charset_ = Charset::Cp437;
    AnsiTokenizer tokens_{AnsiGrammar::Output};
    // Where in this write's `out` the sequence being read began (npos: in
    // an earlier write), and the colour changes written one right behind
    // the other since anything else (at most kRunKept of them).
    struct Change {
        std::size_t at, end;
        unsigned touches;   // the attributes it may change
        Pen before;         // the pen it was written over
    };
    static constexpr std::size_t kRunKept = 8;
    std::size_t escat_ = std::string::npos;
    std::vector<Change> run_;
    Pen pen_;
};

// The pen after a colour change of `params` (sgrsets says it is one whose
// every parameter is modelled) over `pen`.
ScreenWriter::Pen sgrapply(std::string_view params, ScreenWriter::Pen pen);

// The attributes a colour change's parameters set, whatever they were
// before (bits of the attributes; kSgrUnknown when any parameter is one
// whose effect is not modelled, kSgrNotColour when the parameters are not
// those of a colour change at all: a private mark or intermediate bytes).
inline constexpr unsigned kSgrUnknown = 1u << 31;
inline constexpr unsigned kSgrNotColour = 1u << 30;
inline constexpr unsigned kSgrAll = 31;
unsigned sgrsets(std::string_view params);

// Where the caller's cursor stands, followed through the board bytes that go
// to the terminal (the host's and the doors' alike): the column counted from
// the last line start (past the screen width when a line wrapped), and the
// bytes written since then, so that a text put in between can start on a
// line of its own and the line be drawn again below it (a door's question
// and what the caller typed at it). The screen codes that move the cursor
// along a line are followed; anything that moves it elsewhere (a cursor
// position with a row, save and restore) makes the line unknown until the
// next line start, and its column that of the code. A CR or LF starts a
// line wherever it stands, also inside a sequence (which it ends).
//
// The follower reads the bytes with a tokenizer of its own (follow), or
// takes the tokens of a ScreenWriter's pass over the same bytes (take): one
// or the other for a stream, as a stream has one place in its grammar.
class CursorColumn {
public:
    inline static constexpr std::size_t kLineKept = 1024;

    // Follows the cursor through `n` board bytes on their way to the terminal.
    void follow(const std::uint8_t* p, std::size_t n);
    // Follows it through one byte, read as `t` by `tokens`.
    void take(AnsiToken t, std::uint8_t b, const AnsiTokenizer& tokens);
    // Follows it through a run of text (no ESC in it) between sequences.
    void text(const std::uint8_t* p, std::size_t n);
    // Follows it through a whole CSI of `n` bytes, read by `tokens`.
    void wholecsi(const std::uint8_t* p, std::size_t n, const AnsiTokenizer& tokens);
    int column() const { return column_; }
    // The bytes since the line start, when they alone put it on the screen.
    const std::string* line() const { return known_ ? &line_ : nullptr; }

private:
    void linestart(std::uint8_t b);
    void csi(std::uint8_t final, std::string_view params);
    AnsiTokenizer tokens_{AnsiGrammar::Output};
    int column_ = 0;
    std::string line_;
    bool known_ = true;
};

}  // namespace bbs
