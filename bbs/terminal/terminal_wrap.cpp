#include "bbs/terminal/terminal_wrap.h"

namespace bbs {

std::string wraptext(std::string_view text, int width, int column, int indent)
{
    if (width <= 1) return std::string(text);
    if (indent < 0 || indent >= width) indent = 0;
    int col = column % width;
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\x1b') {
            // A screen code, whole: ESC [ parameters final, or ESC and one byte.
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '[') {
                ++j;
                while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
                       static_cast<unsigned char>(text[j]) <= 0x3F)
                    ++j;
            }
            if (j < text.size()) ++j;
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r') col = 0;
            out += c;
            ++i;
            continue;
        }
        if (c == '\b') {
            if (col > 0) --col;
            out += c;
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 32) {
            out += c;
            ++i;
            continue;
        }
        // The blanks and the word behind them.
        std::size_t spaces = i;
        while (spaces < text.size() && text[spaces] == ' ') ++spaces;
        std::size_t end = spaces;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > 32) ++end;
        const int blanks = static_cast<int>(spaces - i);
        const int word = static_cast<int>(end - spaces);
        if (word > 0 && col > 0 && col + blanks + word > width) {
            // The word goes to the next line, without the blanks before it.
            out += "\r\n";
            out.append(static_cast<std::size_t>(indent), ' ');
            col = indent;
        } else {
            out.append(blanks, ' ');
            col += blanks;
            if (col >= width) col %= width;
        }
        out.append(text.substr(spaces, end - spaces));
        col += word;
        if (col > width) col %= width;
        i = end;
    }
    return out;
}

}  // namespace bbs
