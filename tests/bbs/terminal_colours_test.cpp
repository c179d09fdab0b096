// The screen writer leaves out a colour change that the next one overrides,
// and one that sets only what the pen has: what a terminal shows must not
// change, byte for byte of the screen, and only changes that are overridden
// in full or change nothing may go. Both the bytes as written
// and the bytes as sent are rendered by libvterm and compared cell by cell,
// with the pen they leave shown by a character written after them.
#include <vterm.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/terminal/terminal_screen.h"

namespace {

using bbs::ScreenWriter;

// Every cell of a small screen: character, attributes and both colours.
std::string rendered(const std::string& bytes)
{
    constexpr int kRows = 4, kCols = 40;
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string probe = bytes + "#";  // shows the pen the bytes leave
    vterm_input_write(vt, probe.data(), probe.size());
    std::ostringstream out;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            VTermColor fg = cell.fg, bg = cell.bg;
            vterm_screen_convert_color_to_rgb(screen, &fg);
            vterm_screen_convert_color_to_rgb(screen, &bg);
            out << cell.chars[0] << ':' << cell.attrs.bold << cell.attrs.underline << cell.attrs.italic
                << cell.attrs.blink << cell.attrs.reverse << cell.attrs.strike << cell.attrs.font << ':'
                << int(fg.rgb.red) << ',' << int(fg.rgb.green) << ',' << int(fg.rgb.blue) << '/'
                << int(bg.rgb.red) << ',' << int(bg.rgb.green) << ',' << int(bg.rgb.blue) << ' ';
        }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    out << "cursor " << cursor.row << ',' << cursor.col;
    vterm_free(vt);
    return out.str();
}

// What goes out for `writes`, each handed to the writer as one write.
std::string sent(const std::vector<std::string>& writes)
{
    ScreenWriter w;
    std::string out;
    for (const auto& s : writes) w.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), true, out);
    return out;
}

// The bytes as written, with the writer's one other change (the home behind
// a clear screen) made alike.
std::string asis(const std::string& written)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t clear = written.find("\x1b[2J", at);
        out += written.substr(at, clear == std::string::npos ? std::string::npos : clear + 4 - at);
        if (clear == std::string::npos) return out;
        out += "\x1b[H";
        at = clear + 4;
    }
}

struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;
};

class ColourChanges : public ::testing::TestWithParam<Case> {};

TEST_P(ColourChanges, OnlyOverriddenOrIdleOnesAreLeftOutAndTheScreenIsTheSame)
{
    const Case& c = GetParam();
    std::string written;
    for (const auto& s : c.writes) written += s;
    const std::string out = sent(c.writes);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(rendered(out), rendered(asis(written)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourChanges,
    ::testing::Values(
        // A paste in a chat: each key in the typist's colour, then back.
        // (The switch back goes, and then the next key's colour, the pen's already.)
        Case{"chat_paste", {"\x1b[1;36mk\x1b[1;35m\x1b[1;36ml\x1b[1;35m\x1b[1;36mm\x1b[1;35m"},
             "\x1b[1;36mklm\x1b[1;35m"},
        // What the pen already has.
        Case{"same_colour_after_text", {"\x1b[1;36ma\x1b[1;36mb"}, "\x1b[1;36mab"},
        Case{"same_colour_in_a_later_write", {"\x1b[31ma", "\x1b[31mb"}, "\x1b[31mab"},
        Case{"reset_again", {"\x1b[0ma\x1b[m"}, "\x1b[0ma"},
        Case{"part_of_the_pen_again", {"\x1b[1;31ma\x1b[1m"}, "\x1b[1;31ma"},
        Case{"the_first_whatever_the_terminal_had", {"\x1b[0m"}, "\x1b[0m"},
        Case{"an_attribute_not_known_yet", {"\x1b[1;31ma\x1b[2m"}, "\x1b[1;31ma\x1b[2m"},
        Case{"cursor_moves_keep_the_pen", {"\x1b[31ma\x1b[3;1Hb\x1b[2K\x1b[31m"}, "\x1b[31ma\x1b[3;1Hb\x1b[2K"},
        Case{"a_restore_forgets_the_pen", {"\x1b[31m\x1b" "7a\x1b[32m\x1b" "8b\x1b[31m"},
             "\x1b[31m\x1b" "7a\x1b[32m\x1b" "8b\x1b[31m"},
        Case{"unmodelled_forgets_the_pen", {"\x1b[31m\x1b[4ma\x1b[31m"}, "\x1b[31m\x1b[4ma\x1b[31m"},
        Case{"a_soft_reset_forgets_the_pen", {"\x1b[31ma\x1b[!pb\x1b[31m"}, "\x1b[31ma\x1b[!pb\x1b[31m"},
        Case{"an_aborted_sequence_forgets_the_pen", {"\x1b[31ma\x1b[4\x1b[31m"}, "\x1b[31ma\x1b[4\x1b[31m"},
        Case{"reset_overrides_all", {"\x1b[4;31;42m\x1b[0m"}, "\x1b[0m"},
        Case{"empty_is_a_reset", {"\x1b[7m\x1b[m"}, "\x1b[m"},
        Case{"chain_leaves_the_last", {"\x1b[31m\x1b[1;32m\x1b[0;33m"}, "\x1b[0;33m"},
        Case{"background_and_bright", {"\x1b[41;91m\x1b[104;37m"}, "\x1b[104;37m"},
        Case{"bold_not_reset_keeps_both", {"\x1b[1;35m\x1b[36m"}, "\x1b[1;35m\x1b[36m"},
        Case{"unmodelled_before_a_reset", {"\x1b[4m\x1b[31m\x1b[0m"}, "\x1b[0m"},
        Case{"unmodelled_after_keeps", {"\x1b[31m\x1b[4m"}, "\x1b[31m\x1b[4m"},
        Case{"underline_kept_before_colour", {"\x1b[4m\x1b[31m"}, "\x1b[4m\x1b[31m"},
        Case{"bold_off_sets_faint_too", {"\x1b[22m\x1b[1m"}, "\x1b[22m\x1b[1m"},
        Case{"colour_256_is_not_parsed", {"\x1b[31m\x1b[38;5;100m"}, "\x1b[31m\x1b[38;5;100m"},
        Case{"colour_256_before_a_reset", {"\x1b[38;5;100m\x1b[0m"}, "\x1b[0m"},
        Case{"colour_256_before_a_colour", {"\x1b[38;5;100m\x1b[32m"}, "\x1b[38;5;100m\x1b[32m"},
        Case{"sub_parameters_before_a_reset", {"\x1b[4:3m\x1b[0m"}, "\x1b[0m"},
        Case{"reset_with_more_is_not_modelled", {"\x1b[31m\x1b[0;38;5;1m"}, "\x1b[31m\x1b[0;38;5;1m"},
        Case{"private_mark", {"\x1b[?31m\x1b[0m"}, "\x1b[?31m\x1b[0m"},
        Case{"long_parameters_before_a_reset", {"\x1b[1;31;42;1;1m\x1b[0m"}, "\x1b[0m"},
        Case{"long_parameters_after_keep", {"\x1b[31m\x1b[1;31;42;1;1m"}, "\x1b[31m\x1b[1;31;42;1;1m"},
        Case{"printable_between", {"\x1b[31mx\x1b[32m"}, "\x1b[31mx\x1b[32m"},
        Case{"space_between", {"\x1b[41m \x1b[42m"}, "\x1b[41m \x1b[42m"},
        Case{"cursor_move_between", {"\x1b[41m\x1b[2C\x1b[42m"}, "\x1b[41m\x1b[2C\x1b[42m"},
        Case{"control_between", {"\x1b[41m\r\n\x1b[42m"}, "\x1b[41m\r\n\x1b[42m"},
        Case{"other_escape_between", {"\x1b[41m\x1b" "7\x1b[42m"}, "\x1b[41m\x1b" "7\x1b[42m"},
        Case{"clear_screen_between", {"\x1b[41m\x1b[2J\x1b[0m"}, "\x1b[41m\x1b[2J\x1b[H\x1b[0m"},
        Case{"split_over_writes_kept", {"\x1b[1;36mk\x1b[1;35m", "\x1b[1;36ml"}, "\x1b[1;36mk\x1b[1;35m\x1b[1;36ml"},
        Case{"sequence_split_in_a_write", {"x\x1b[3", "1m\x1b[0m"}, "x\x1b[31m\x1b[0m"},
        Case{"lone_escape_between", {"\x1b[31m\x1b\x1b[0m"}, "\x1b[31m\x1b\x1b[0m"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Random runs of colour changes and characters, as doors might write them,
// cut into writes at random: never a different screen.
TEST(ColourChangesAtRandom, NeverChangeTheScreen)
{
    const std::vector<std::string> pieces = {
        "\x1b[0m", "\x1b[m", "\x1b[1m", "\x1b[22m", "\x1b[2m", "\x1b[4m", "\x1b[7m", "\x1b[31m", "\x1b[1;35m",
        "\x1b[1;36m", "\x1b[44m", "\x1b[39;49m", "\x1b[97m", "\x1b[38;5;200m", "\x1b[;32m", "\x1b[0;1;33m", "\x1b[4:3m", "\x1b[?5m",
        "\x1b[1;31;42;1;1m", "\x1b[0;38;5;9m", "\x1b[48;2;1;2;3m",
        "a", "b", " ", "\r\n", "\x1b[C", "\x1b[2J", "\xb0", "\x1b" "7", "\x1b" "8", "\x1b[2;3H", "\x1b[K", "\x1b[!p",
    };
    std::mt19937 random(27);
    std::size_t shorter = 0;
    for (int run = 0; run < 2000; ++run) {
        std::vector<std::string> writes(1);
        std::string written;
        const int n = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) {
            const std::string& p = pieces[random() % pieces.size()];
            // A write may end anywhere, inside a sequence too.
            for (char ch : p) {
                writes.back() += ch;
                if (random() % 7 == 0) writes.emplace_back();
            }
            written += p;
        }
        const std::string out = sent(writes);
        auto shown = [](const std::vector<std::string>& ws) {
            std::string t;
            for (const auto& w : ws) {
                for (char ch : w) t += ch == '\x1b' ? std::string("^") : std::string(1, ch);
                t += '|';
            }
            return t;
        };
        ASSERT_EQ(rendered(out), rendered(asis(written))) << "run " << run << ": " << shown(writes) << " sent "
                                                    << shown({out});
        if (out.size() < asis(written).size()) ++shorter;
    }
    EXPECT_GT(shorter, 0u) << "some runs must have had a change to leave out";
}

}  // namespace
