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
    Screen(int cols, int rows = 24);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    // The characters of one row, blanks at the end dropped.
    std::string row(int r) const;
    // The colour (bright only) of the character at row r, column c.
    Colour colour(int r, int c) const;
    int cursorrow() const;
    int cursorcol() const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int cols_;
};

}  // namespace chattest
