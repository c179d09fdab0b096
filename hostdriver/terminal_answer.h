// A caller's terminal as far as the host's cursor position question (ESC [6n)
// needs one: the host asks it at connect to tell a UTF-8 terminal from a
// CP437 one. The tests' callers and the benchmark's callers follow the cursor
// through what the host shows and answer as such a terminal would; a caller
// that does not answer makes its connect wait out the host's probe.
#pragma once
#include <string>
#include <string_view>

namespace hostdriver {

// How the terminal answers: as one that decodes UTF-8 (a two-byte character
// takes one column) or CP437 (one column a byte) would, or not at all.
enum class Terminal { Cp437, Utf8, Silent };

class TerminalAnswer {
public:
    // `c1`: the terminal obeys 9Bh as CSI (a terminal in 8-bit mode); else it
    // shows 9Bh as a character of one column, as a DOS terminal shows its ¢.
    explicit TerminalAnswer(Terminal kind = Terminal::Cp437, int height = 24, bool c1 = false)
        : kind_(kind), height_(height), c1_(c1) {}

    // Takes data the host showed (telnet already removed); returns the
    // cursor reports to send back for the questions in it, empty for none.
    std::string feed(std::string_view shown);

private:
    void track(unsigned char c, std::string& answers);

    Terminal kind_;
    int height_;
    bool c1_;
    int row_ = 1, col_ = 1;
    int escape_ = 0;
    std::string params_;
};

}  // namespace hostdriver
