// What the host shows a caller of others' words (names, `send` and `page`
// texts, notices, a door's activity text) may not act on the caller's
// terminal (the host's own constant texts, such as the charset command's
// sample, are shown as they are). Names and typed texts hold no byte below 20h (the line editor
// takes none), but a text a door sends through the host may, so BEL, SO and
// SI are shown as '?' to every caller. 80h-9Fh are letters in CP437 (Ç ü é
// ...), which a terminal that obeys C1 takes as controls (9Bh is CSI): for
// a CP437 caller whose terminal was found to obey C1 (`c1`, the terminal
// layer's probe) they are '?' too; every other CP437 caller gets its
// letters, as the door's own bytes reach it. A UTF-8 caller sees them as
// their letters (the terminal layer sends each as its character).
// A door's own bytes (its port, a bell it asks for) are never changed.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

std::string hosttext(std::string_view text, bool c1);

}  // namespace bbs
