// What a door keeps of its caller's words for a redraw: the keys as the chat
// takes them, and the rows they take in a split part, wrapped as the chat
// wraps there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/said.h"

namespace {

std::vector<std::string> rowsof(const Said& said, word width, word first, word room)
{
    static SaidRow rows[64];
    const word total = saidlayout(said, width, first, rows, room);
    std::vector<std::string> out;
    for (word i = 0; i < room && first + i < total; ++i)
        out.emplace_back(reinterpret_cast<const char*>(said.text) + rows[i].start, rows[i].length);
    return out;
}

Said* typed(const std::string& keys)
{
    static Said said;
    said.length = 0;
    for (char c : keys)
        saidkey(said, static_cast<byte>(c));
    return &said;
}

struct Layout {
    const char* name;
    std::string keys;
    word width;
    std::vector<std::string> rows;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class SaidLayout : public testing::TestWithParam<Layout> {};

TEST_P(SaidLayout, TakesTheRowsTheChatWrapsTo)
{
    const Layout& l = GetParam();
    const Said& said = *typed(l.keys);
    EXPECT_EQ(static_cast<std::size_t>(saidlayout(said, l.width, 0, nullptr, 0)), l.rows.size());
    EXPECT_EQ(rowsof(said, l.width, 0, static_cast<word>(l.rows.size())), l.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaidLayout,
    testing::Values(
        Layout{"NothingIsOneEmptyRow", "", 10, {""}},
        Layout{"AnEnterEndsTheRow", "hi\rthere", 10, {"hi", "there"}},
        Layout{"AfterAnEnterTheCursorsRowIsEmpty", "hi\r", 10, {"hi", ""}},
        // Width 10: nine characters on a row, then the word moves down.
        Layout{"TheWordMovesDown", "aaaa bbbbbb", 10, {"aaaa ", "bbbbbb"}},
        Layout{"ASpaceAtTheEndMovesTheWordBeforeIt", "aaaa bbbb cc", 10, {"aaaa ", "bbbb cc"}},
        Layout{"AWordTooLongIsCut", "abcdefghijkl", 10, {"abcdefghi", "jkl"}},
        Layout{"BackspacesTakeBackTheLine", "abc\b\bx\ry\b\bz", 10, {"ax", "z"}},
        Layout{"ABackspaceNeverTakesAnEnter", "ab\r\b\bc", 10, {"ab", "c"}},
        Layout{"AWidthOfZeroNeverWraps", "aaaa bbbb cccc", 0, {"aaaa bbbb cccc"}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(SaidLayout, GivesTheLastRowsAPartHolds)
{
    const Said& said = *typed("one\rtwo\rthree\rfour");
    EXPECT_EQ(saidlayout(said, 20, 0, nullptr, 0), 4);
    EXPECT_EQ(rowsof(said, 20, 2, 2), (std::vector<std::string>{"three", "four"}));
}

// Full, the oldest lines go first; a line that fills it all loses its older half.
TEST(SaidKeys, TheOldestGoWhenItIsFull)
{
    static Said said;
    said.length = 0;
    for (word i = 0; i < kSaidRoom / 4; ++i)
        for (char c : std::string("abc\r"))
            saidkey(said, static_cast<byte>(c));
    EXPECT_EQ(said.length, kSaidRoom);
    for (char c : std::string("new"))
        saidkey(said, static_cast<byte>(c));
    EXPECT_EQ(said.length, kSaidRoom - 4 + 3);
    const word total = saidlayout(said, 80, 0, nullptr, 0);
    EXPECT_EQ(rowsof(said, 80, static_cast<word>(total - 2), 2), (std::vector<std::string>{"abc", "new"}));

    said.length = 0;
    for (word i = 0; i <= kSaidRoom; ++i)
        saidkey(said, 'x');
    EXPECT_EQ(said.length, kSaidRoom / 2 + 1);
}

}  // namespace
