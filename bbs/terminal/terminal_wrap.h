// The host's own texts (questions, notices, who, the help) word-wrapped at
// the caller's screen width, so that a 40-column screen breaks them between
// words rather than inside one. Board bytes, one a column: screen codes take
// no room; CR starts a line; a word longer than the width is left to the
// terminal's own wrap.
#pragma once
#include <string>
#include <string_view>

namespace bbs {

// `column` is where the caller's cursor stands when the text begins; a line
// that the wrap starts (not one after a CR) begins with `indent` blanks, so a
// list's second lines stand under their text.
std::string wraptext(std::string_view text, int width, int column, int indent = 0);

}  // namespace bbs
