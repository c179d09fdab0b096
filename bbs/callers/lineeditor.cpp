/*
 * Builds a line one byte at a time and returns the echo for each; masking changes only the echo,
 * not the text kept.
 */
#include "bbs/callers/lineeditor.h"

namespace bbs {

std::string LineEditor::key(std::uint8_t b, std::optional<std::string>& line)
{
    if (b == '\r' || b == '\n') {
        // Enter on empty text still sets `line`, to an empty string.
        line = text_;
        text_.clear();
        return "\r\n";
    }
    if (b == 8 || b == 127) {
        if (text_.empty()) return {};
        text_.pop_back();
        return masked_ ? std::string() : std::string("\b \b");
    }
    if (b == 0x15) {  // Ctrl-U: the whole line goes
        std::string erase;
        if (!masked_)
            for (std::size_t i = 0; i < text_.size(); ++i) erase += "\b \b";
        text_.clear();
        return erase;
    }
    if (b < 32) return {};  // other control bytes are not taken
    // At 199 bytes more text is dropped without echo, so the screen still matches text_.
    if (text_.size() >= kLineMax) return {};
    text_ += static_cast<char>(b);
    return masked_ ? std::string() : std::string(1, static_cast<char>(b));
}

}  // namespace bbs
