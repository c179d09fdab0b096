// The page's control messages: text messages on a call's WebSocket (the
// caller's bytes go as binary ones). The one there is, "resize COLS ROWS",
// reports the terminal's size whenever it changes.
#pragma once
#include <optional>
#include <string_view>

namespace bbs {

struct WebResize {
    int cols = 0;
    int rows = 0;
};

// The control in `text`; nullopt when the text is none (a client that is not
// our page).
std::optional<WebResize> parsecontrol(std::string_view text);

}  // namespace bbs
