#include "hostdriver/terminal_answer.h"

#include <algorithm>

namespace hostdriver {

std::string TerminalAnswer::feed(std::string_view shown)
{
    std::string answers;
    for (char c : shown) track(static_cast<unsigned char>(c), answers);
    return answers;
}

void TerminalAnswer::track(unsigned char c, std::string& answers)
{
    if (escape_ == 1) {
        escape_ = c == '[' ? 2 : 0;
        params_.clear();
        return;
    }
    if (escape_ == 2) {
        if (c >= 0x20 && c <= 0x3F) {
            params_ += char(c);
            return;
        }
        escape_ = 0;
        if (c == 'n' && params_ == "6" && kind_ != Terminal::Silent)
            answers += "\x1b[" + std::to_string(row_) + ";" + std::to_string(col_) + "R";
        return;
    }
    if (c == 0x9B && c1_) {
        escape_ = 2;
        params_.clear();
    } else if (c == 0x1B) {
        escape_ = 1;
    } else if (c == '\r') {
        col_ = 1;
    } else if (c == '\n') {
        row_ = std::min(row_ + 1, height_);
    } else if (c == '\b') {
        col_ = std::max(col_ - 1, 1);
    } else if (c >= 0x20 && c != 0x7F) {
        // A UTF-8 terminal takes a character's further bytes into its column.
        if (kind_ != Terminal::Utf8 || (c & 0xC0) != 0x80) ++col_;
    }
}

}  // namespace hostdriver
