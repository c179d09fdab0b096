#include "bbs/sessions/host_text.h"

namespace bbs {

std::string hosttext(std::string_view text, bool c1)
{
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x07 || b == 0x0E || b == 0x0F || (c1 && b >= 0x80 && b <= 0x9F)) c = '?';
    }
    return out;
}

}  // namespace bbs
