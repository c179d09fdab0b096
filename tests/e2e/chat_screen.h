// A caller's screen as a terminal would show it: the received bytes rendered
// by libvterm, so a test can ask what stands where and in which colour.
#pragma once
#include <memory>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace chattest {

enum class Colour { Default, Other, Magenta, Cyan };

class Screen {
public:
    // A UTF-8 screen decodes UTF-8, as a modern terminal does; the other
    // takes one byte a column, as a DOS terminal does.
    Screen(int cols, int rows = 24, bool utf8 = false);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    // The window resized, as a terminal without reflow does it: rows and
    // columns cut or added at the bottom and right.
    void resize(int cols, int rows);
    // The characters of one row, blanks at the end dropped: in UTF-8 on a
    // UTF-8 screen, else one byte a column.
    std::string row(int r) const;
    // The colour (bright only) of the character at row r, column c.
    Colour colour(int r, int c) const;
    int cursorrow() const;
    int cursorcol() const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_;
    bool utf8_;
};

}  // namespace chattest
