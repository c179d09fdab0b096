#include "tests/e2e/chat_screen.h"

#include <vterm.h>

namespace chattest {

Screen::Screen(int cols, int rows) : vt_(vterm_new(rows, cols)), cols_(cols)
{
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

std::string Screen::row(int r) const
{
    std::string out;
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        out += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

Colour Screen::colour(int r, int c) const
{
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg))
        return Colour::Default;
    if (!VTERM_COLOR_IS_INDEXED(&cell.fg) || !cell.attrs.bold)
        return Colour::Other;
    switch (cell.fg.indexed.idx) {
    case 5:
        return Colour::Magenta;
    case 6:
        return Colour::Cyan;
    default:
        return Colour::Other;
    }
}

int Screen::cursorrow() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int Screen::cursorcol() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

}  // namespace chattest
