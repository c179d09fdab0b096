// What a caller's terminal types, turned into the keys a DOS board expects:
// one CP437 byte a key.
//
//   - UTF-8 (for a UTF-8 terminal) becomes CP437; a character the code page
//     lacks becomes "?", a broken sequence is dropped.
//   - DEL (7Fh), which most terminals send for Backspace, becomes BS (08h).
//   - Escape sequences (CSI "ESC [" ... final byte, SS3 "ESC O" x, and the
//     Linux console's "ESC [ [" x) are dropped whole: cursor and function
//     keys are not passed on. They are not mapped to WordStar control keys
//     either: the chat door, like most doors, takes every control byte as a
//     character to show and send on, so a mapped arrow would put a stray
//     control byte on both screens and count as a column; the host's line
//     input takes the cursor keys it edits lines with (left, right, Home,
//     End, up, down) from onedit instead, beside the keys, never among them.
//   - A lone ESC, with nothing after it within kEscapeWait, is ESC; ESC
//     followed at once by a byte that starts no sequence (Alt+key) is ESC and
//     that byte.
//   - A cursor position report ("ESC [ row ; col R") is handed to onreport
//     instead of being typed.
//
// The reader has no clock: the owner arms a timer while waiting() says so and
// calls expire() when it runs out.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "bbs/charset/charset.h"
#include "bbs/terminal/ansi_tokens.h"

namespace bbs {

inline constexpr std::chrono::milliseconds kEscapeWait{50};     // after a lone ESC
inline constexpr std::chrono::milliseconds kSequenceWait{300};  // rest of a started sequence

// The cursor keys the host's line input edits with.
enum class EditKey { Left, Right, Home, End, Up, Down };

struct CursorReport {
    int row = 0;
    int col = 0;
};

class KeyReader {
public:
    enum class Waiting { Nothing, Escape, Sequence };

    void setcharset(Charset c) { charset_ = c; }
    Charset charset() const { return charset_; }
    std::function<void(CursorReport)> onreport;
    // A cursor key the host's line input may use, with the keys read before
    // it (which the owner delivers first, then empties).
    std::function<void(EditKey, std::string& keys)> onedit;

    // Takes one byte from the caller and appends the keys it completes.
    void feed(std::uint8_t b, std::string& keys);
    void feed(const std::uint8_t* p, std::size_t n, std::string& keys)
    {
        for (std::size_t i = 0; i < n; ++i) feed(p[i], keys);
    }
    // What the reader waits for, and how long it may wait.
    Waiting waiting() const;
    std::chrono::milliseconds wait() const { return waiting() == Waiting::Escape ? kEscapeWait : kSequenceWait; }
    // The wait ran out: a lone ESC is ESC; a started sequence or character is dropped.
    void expire(std::string& keys);

private:
    void text(std::uint8_t b, std::string& keys);
    void endcsi(std::uint8_t final, std::string& keys);
    void edit(EditKey k, std::string& keys)
    {
        if (onedit) onedit(k, keys);
    }

    Charset charset_ = Charset::Cp437;
    AnsiTokenizer tokens_{AnsiGrammar::Keys};
    // UTF-8 being read: the code point so far, bytes still to come, its least value.
    char32_t cp_ = 0;
    int more_ = 0;
    char32_t least_ = 0;
};

}  // namespace bbs
