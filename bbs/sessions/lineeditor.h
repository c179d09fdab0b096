// The host's line input for a caller: echo, backspace, Ctrl-U (clears the
// line), Enter, a bounded line; the cursor keys move along the line (left,
// right, Home, End), and where a history is kept (the main prompt) up and
// down bring back the last lines typed. Its bytes are CP437, one a column
// (the caller's terminal layer sees to that), so the cursor moves by
// backspaces and by writing the characters it passes over again: no screen
// code is needed, and every terminal follows.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "bbs/terminal/terminal_keys.h"

namespace bbs {

inline constexpr std::size_t kLineMax = 199;
inline constexpr std::size_t kHistoryKept = 20;

class LineEditor {
public:
    // Takes one byte; returns what to echo (possibly empty) and, on Enter,
    // sets `line` to the finished line.
    std::string key(std::uint8_t b, std::optional<std::string>& line);
    // A cursor key; returns what to echo. Masked input takes none.
    std::string edit(EditKey k);
    const std::string& typed() const { return text_; }
    void clear()
    {
        text_.clear();
        cursor_ = 0;
        browsing_ = history_.size();
    }
    // The longest line taken (kLineMax unless a question wants more, as a
    // pasted SSH key line does); further keys are passed over.
    void setmost(std::size_t most) { most_ = most; }
    // Masked input is not echoed at all (passwords): not even its length shows.
    void setmasked(bool masked) { masked_ = masked; }
    bool masked() const { return masked_; }
    // Finished lines are kept for up and down (the last kHistoryKept).
    void sethistory(bool on) { history_on_ = on; }
    void forgethistory()
    {
        history_.clear();
        browsing_ = 0;
    }
    // What the caller sees of the typed text (for a redraw), with the
    // cursor put back where it was.
    std::string shown() const;

private:
    std::string replace(const std::string& with);  // the whole line, cursor at its end

    std::string text_;
    std::size_t cursor_ = 0;
    bool masked_ = false;
    std::size_t most_ = kLineMax;
    bool history_on_ = false;
    std::deque<std::string> history_;
    std::size_t browsing_ = 0;  // the history line shown; history_.size() for the line being typed
    std::string draft_;         // the line being typed, kept while older ones are shown
};

}  // namespace bbs
