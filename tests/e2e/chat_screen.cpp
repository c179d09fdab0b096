#include "tests/e2e/chat_screen.h"

#include <vterm.h>

#include <cstdint>

namespace chattest {

Screen::Screen(int cols, int rows, bool utf8) : vt_(vterm_new(rows, cols)), cols_(cols), utf8_(utf8)
{
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void Screen::resize(int cols, int rows)
{
    vterm_set_size(vt_, rows, cols);
    cols_ = cols;
}

std::string Screen::row(int r) const
{
    std::string out;
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        std::uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
        if (!utf8_ || ch < 0x80) {
            out += static_cast<char>(ch);
        } else if (ch < 0x800) {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (ch >> 12));
            out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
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
