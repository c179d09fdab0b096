// The host's line input for a caller: echo, backspace, Ctrl-U (clears the
// line), Enter, a bounded line. Its bytes are CP437, one a column (the
// caller's terminal layer sees to that), so a backspace erases one character.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace bbs {

inline constexpr std::size_t kLineMax = 199;

class LineEditor {
public:
    // Takes one byte; returns what to echo (possibly empty) and, on Enter,
    // sets `line` to the finished line.
    std::string key(std::uint8_t b, std::optional<std::string>& line);
    const std::string& typed() const { return text_; }
    void clear() { text_.clear(); }
    // Masked input is not echoed at all (passwords): not even its length shows.
    void setmasked(bool masked) { masked_ = masked; }
    bool masked() const { return masked_; }
    // What the caller sees of the typed text (for a redraw).
    std::string shown() const { return masked_ ? std::string() : text_; }

private:
    std::string text_;
    bool masked_ = false;
};

}  // namespace bbs
