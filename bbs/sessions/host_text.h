// What the host shows a caller of others' words (names, `send` and `page`
// texts, notices, a door's activity text) may not act on the caller's
// terminal (the host's own constant texts, such as the charset command's
// sample, are shown as they are). Names and typed texts hold no byte below 20h (the line editor
// takes none), but a text a door sends through the host may, and 80h-9Fh
// are letters in CP437 (Ç ü é ...) that a terminal in 8-bit mode, or one
// that only took CP437 for want of an answer to the probe, obeys as C1
// controls (9Bh is CSI). So for a CP437 caller those, and BEL, SO and SI
// for every caller, are shown as '?'. A UTF-8 caller sees 80h-9Fh as their
// letters (the terminal layer sends each as its character), so they stay.
// A door's own bytes (its port, a bell it asks for) are never changed.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

std::string hosttext(std::string_view text, bool cp437);

}  // namespace bbs
