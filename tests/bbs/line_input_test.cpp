// The host's side of a caller's line: the line editor's cursor keys and
// history, where the terminal layer finds the cursor, how the host's own texts
// wrap at a narrow screen, and the table that names door activities in who.
#include "bbs/commands/commands_activity.h"
#include "bbs/sessions/lineeditor.h"
#include "bbs/terminal/terminal_keys.h"
#include "bbs/terminal/terminal_screen.h"
#include "bbs/terminal/terminal_wrap.h"
#include "tests/bbs/host_fixture.h"
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using bbs::CursorColumn;
using bbs::EditKey;
using bbs::LineEditor;

// A screen line as a plain terminal draws it: a cursor that moves on BS and
// overwrites, enough to check what the echo leaves on the caller's screen.
struct Line {
    std::string cells;
    std::size_t cursor = 0;
    // A model of one row. BS stops at column 0, CR goes back to it, and a line feed falls through
    // every branch, so it moves nothing.
    void feed(const std::string& bytes)
    {
        for (char c : bytes) {
            if (c == '\b') {
                if (cursor > 0) --cursor;
            } else if (c == '\r') {
                cursor = 0;
            } else if (c != '\n') {
                // The cursor gets past the last cell by writing alone, so this grows the row by
                // one blank for the next character. Further left the character overwrites, as on a
                // terminal, so an insert shows right when the echo also redraws the tail.
                if (cursor >= cells.size()) cells.resize(cursor + 1, ' ');
                cells[cursor++] = c;
            }
        }
    }
    // Blanks the echo wrote over deleted letters don't count as text. On a blank row
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
    std::string text() const { return cells.substr(0, cells.find_last_not_of(' ') + 1); }
};

// Feeds keys ('<' left, '>' right, '^' Home, '$' End, '8' up, '2' down,
// '#' backspace, '|' Enter); returns the finished lines.
std::vector<std::string> type(LineEditor& e, Line& screen, const std::string& keys)
{
    // These characters, with '#' and '|', can't be typed as text in a case: an '8' in the keys is
    // Up.
    static const std::map<char, EditKey> edits = {{'<', EditKey::Left}, {'>', EditKey::Right}, {'^', EditKey::Home},
                                                  {'$', EditKey::End},  {'8', EditKey::Up},    {'2', EditKey::Down}};
    std::vector<std::string> lines;
    for (char k : keys) {
        if (auto it = edits.find(k); it != edits.end()) {
            screen.feed(e.edit(it->second));
            continue;
        }
        std::optional<std::string> line;
        // Both calls return the echo for the caller's screen. The finished line comes back through
        // the second argument, which is fresh for each key, so a set value means this key ended
        // the line.
        screen.feed(e.key(k == '#' ? 8 : k == '|' ? '\r' : static_cast<std::uint8_t>(k), line));
        if (line) {
            lines.push_back(*line);
            // The next line starts on an empty row. Without this its text would be compared
            // together with the line before.
            screen = Line{};
        }
    }
    return lines;
}

// When keys end in '|' the test compares the line alone, and screen and cursor go unread.
// Otherwise cursor must not exceed screen's length, since the test subtracts the one from the
// other.
struct Editing {
    const char* name;
    std::string keys;
    std::string line;     // the finished line, or what stands when no Enter came
    std::string screen;   // what the caller's screen shows of the line
    std::size_t cursor;   // where the caller's cursor stands
};
// GoogleTest finds this by argument lookup and prints the case's name in a failure, not the bytes
// of the struct.
void PrintTo(const Editing& e, std::ostream* os) { *os << e.name; }

class LineEditing : public testing::TestWithParam<Editing> {};

TEST_P(LineEditing, TheScreenShowsWhatTheLineHolds)
{
    LineEditor e;
    e.sethistory(true);
    Line screen;
    auto lines = type(e, screen, GetParam().keys);
    // back() needs at least one key, so a case with empty keys is not allowed.
    if (GetParam().keys.back() != '|') {
        EXPECT_EQ(e.typed(), GetParam().line);
        EXPECT_EQ(screen.text(), GetParam().screen);
        EXPECT_EQ(screen.cursor, GetParam().cursor);
        // The redraw is the text and then one BS for each column right of the cursor: "help" with
        // the cursor at 2 is "help\b\b".
        EXPECT_EQ(e.shown(), GetParam().screen + std::string(GetParam().screen.size() - GetParam().cursor, '\b'))
            << "a redraw puts the cursor back";
    } else {
        // Stops the test here when no line came, because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), GetParam().line);
    }
}

// In "hlp<<e" the cursor goes from 3 to 1, the e lands there and the cursor ends at 2. In
// "who|page 1|88|" the first Up shows "page 1", the second "who", and Enter finishes that one.
// "sen82" goes up to "who" and down again to the unfinished "sen". The names become test names, so
// they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditing,
    testing::Values(Editing{"InsertInTheMiddle", "hlp<<e", "help", "help", 2},
                    Editing{"BackspaceInTheMiddle", "heelp<<#", "help", "help", 2},
                    Editing{"HomeAndEnd", "ello^h$!", "hello!", "hello!", 6},
                    Editing{"LeftStopsAtTheStartRightAtTheEnd", "ab<<<<c>>>>", "cab", "cab", 3},
                    Editing{"EnterFromTheMiddleTakesTheWholeLine", "who<<|", "who", "", 0},
                    Editing{"UpBringsBackTheLastLines", "who|page 1|88|", "who", "", 0},
                    Editing{"DownComesBackToTheDraft", "who|sen82", "sen", "sen", 3},
                    Editing{"AShorterLineFromTheHistoryLeavesNoTrace", "who|a long line8", "who", "who", 3},
                    Editing{"UpWithNoHistoryDoesNothing", "x88", "x", "x", 1}),
    [](const testing::TestParamInfo<Editing>& info) { return std::string(info.param.name); });

TEST(LineHistory, KeepsTheLastTwentyLinesAndIsOnlyWhereAsked)
{
    LineEditor e;
    Line screen;
    e.sethistory(true);
    // Types "la" to "ly", 25 lines. With 20 kept, "la" to "le" are gone and "lf" is the oldest.
    for (int i = 0; i < 25; ++i) type(e, screen, std::string("l") + static_cast<char>('a' + i) + "|");
    // Thirty Ups are more than the history holds, so the last ten must stay on the oldest line.
    type(e, screen, std::string(30, '8'));
    EXPECT_EQ(e.typed(), "lf") << "the oldest kept is the 20th from the end";
    e.clear();
    e.setmasked(true);
    EXPECT_EQ(e.edit(EditKey::Up), "") << "no history at a password";
    std::optional<std::string> line;
    // Finishes the line "s" while masked. Had it been kept, it would be the newest, and the Up
    // below would bring "s" and not "ly".
    e.key('s', line);
    e.key('\r', line);
    e.setmasked(false);
    e.clear();
    EXPECT_EQ(e.edit(EditKey::Up), "ly") << "a masked line is never kept";
    e.forgethistory();
    // Takes away the "ly" the last Up put on the line, so that an empty echo means an empty
    // history.
    e.clear();
    EXPECT_EQ(e.edit(EditKey::Up), "");
    e.sethistory(false);
    type(e, screen, "z|");
    EXPECT_EQ(e.edit(EditKey::Up), "") << "without history nothing is kept";
}

TEST(KeyReading, CursorKeysGoToTheLineEditorBesideTheKeysInOrder)
{
    bbs::KeyReader r;
    std::string seen;
    // The reader hands over the plain keys that came ahead of the cursor key. Noting them first
    // keeps the order, and clearing them marks them as taken, so that keys holds just the "c"
    // after the last cursor key.
    r.onedit = [&seen](EditKey k, std::string& before) {
        seen += before;
        before.clear();
        seen += "<" + std::to_string(static_cast<int>(k)) + ">";
    };
    std::string keys;
    // Left, Right in its ESC O form, Home, End as 4~, Up, and Down with a modifier, with letters
    // between. The last sequence is a function key.
    const std::string typed = "a\x1b[Db\x1bOC\x1b[H\x1b[4~\x1b[A\x1b[1;5Bc\x1b[15~";
    r.feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(), keys);
    seen += keys;
    EXPECT_EQ(seen, "a<0>b<1><2><3><4><5>c") << "function keys stay dropped";
}

struct Cursor {
    const char* name;
    std::string bytes;
    int column;
    const char* line;  // nullptr: not known
};
void PrintTo(const Cursor& c, std::ostream* os) { *os << c.name; }

class CursorFollowing : public testing::TestWithParam<Cursor> {};

TEST_P(CursorFollowing, ColumnAndLine)
{
    CursorColumn c;
    c.follow(reinterpret_cast<const std::uint8_t*>(GetParam().bytes.data()), GetParam().bytes.size());
    EXPECT_EQ(c.column(), GetParam().column);
    if (GetParam().line) {
        // An assertion, not an expectation, because the next line reads through the pointer.
        ASSERT_NE(c.line(), nullptr);
        EXPECT_EQ(*c.line(), GetParam().line);
    } else {
        EXPECT_EQ(c.line(), nullptr);
    }
}

// Columns count from 0 and the codes' columns from 1. "ab" is 2, five forward 7, two back 5, and
// column 10 gives 9. The line keeps the raw bytes, BS and colour codes included. It is unknown
// after a move to a row, a clear screen or a bare line feed, though the column is still known.
// "\x01" and "b" are separate literals because "\x01b" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorFollowing,
    testing::Values(Cursor{"TextAfterALineEnd", "one\r\ntwo", 3, "two"},
                    Cursor{"BackspaceAndColours", "abc\b\x1b[1;36mX", 3, "abc\b\x1b[1;36mX"},
                    Cursor{"AtTheStartAfterCr", "typed\r", 0, ""},
                    Cursor{"ForwardBackAndToAColumn", "ab\x1b[5C\x1b[2D\x1b[10G", 9, "ab\x1b[5C\x1b[2D\x1b[10G"},
                    Cursor{"APositionWithARowIsAnotherLine", "ab\x1b[5;7H", 6, nullptr},
                    Cursor{"AClearScreenHomes", "ab\x1b[2J", 0, nullptr},
                    Cursor{"ALineFeedAloneKeepsTheColumn", "abc\n", 3, nullptr},
                    Cursor{"ControlsTakeNoColumn", "a\a\x01" "b", 2, "a\a\x01" "b"}),
    [](const testing::TestParamInfo<Cursor>& info) { return std::string(info.param.name); });

struct Wrap {
    const char* name;
    std::string text;
    int width;
    int column;
    std::string wrapped;
    int indent = 0;
};
void PrintTo(const Wrap& w, std::ostream* os) { *os << w.name; }

class HostTextWrap : public testing::TestWithParam<Wrap> {};

TEST_P(HostTextWrap, BreaksBetweenWords)
{
    EXPECT_EQ(bbs::wraptext(GetParam().text, GetParam().width, GetParam().column, GetParam().indent), GetParam().wrapped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostTextWrap,
    testing::Values(
        Wrap{"TheRegistrationQuestionAtForty", "Zed is not known here. Register as a new user? (y/N, one key) ", 40, 0,
             "Zed is not known here. Register as a new\r\nuser? (y/N, one key) "},
        Wrap{"ShortTextsStayAsTheyAre", "Main> ", 40, 0, "Main> "},
        Wrap{"TheCursorsColumnCounts", "Goodbye, Alice!", 20, 10, "Goodbye,\r\nAlice!"},
        Wrap{"EachLineOnItsOwn", "aaaa bbbb\r\ncccc dddd\r\n", 9, 0, "aaaa bbbb\r\ncccc dddd\r\n"},
        Wrap{"AWordThatFillsTheLineExactly", "abc defgh ij", 9, 0, "abc defgh\r\nij"},
        Wrap{"AWordLongerThanTheLineIsTheTerminals", "a bbbbbbbbbbbb c", 8, 0, "a\r\nbbbbbbbbbbbb c"},
        Wrap{"ScreenCodesTakeNoRoom", "\x1b[1;36mcyan\x1b[0m text", 9, 0, "\x1b[1;36mcyan\x1b[0m text"},
        Wrap{"AZeroWidthIsLeftAlone", "a b c", 0, 0, "a b c"},
        // A list's second lines under their text; a CR's line starts at 0.
        Wrap{"SecondLinesUnderTheirText", "  page N   page the caller\r\nx", 20, 0,
             "  page N   page the\r\n           caller\r\nx", 11},
        Wrap{"AnIndentAsWideAsTheLineIsNone", "aaa bbb", 5, 0, "aaa\r\nbbb", 5}),
    [](const testing::TestParamInfo<Wrap>& info) { return std::string(info.param.name); });

TEST(ActivityNames, TheTableTurnsADoorsTextsIntoWords)
{
    bbs::ActivityNames names{std::filesystem::path()};
    // The comment line and the line without an equals sign stand before good entries, which must
    // still be read.
    names.parse("# the chat door\n"
                "CChat = in the chat door\n"
                "CChat_{node} = chatting with {name} (node {node})\n"
                "no equals sign here\n"
                "Caf\xc3\xa9 = at the caf\xc3\xa9\n");
    // Just node 3 has a name, so "Carla" shows that the digits taken from "CChat_3" reach this
    // lookup.
    auto nameof = [](int node) { return node == 3 ? std::string("Carla") : std::string(); };
    EXPECT_EQ(names.show("CChat", nameof), "in the chat door");
    EXPECT_EQ(names.show("CChat_3", nameof), "chatting with Carla (node 3)");
    EXPECT_EQ(names.show("CChat_x", nameof), "CChat_x") << "{node} takes digits only";
    EXPECT_EQ(names.show("CChat_", nameof), "CChat_");
    EXPECT_EQ(names.show("Caf\x82", nameof), "at the caf\x82") << "the file's UTF-8 is the callers' CP437";
    EXPECT_EQ(names.show("Main menu", nameof), "Main menu") << "a text the table does not name stays";
    EXPECT_EQ(names.show("bad\x1b[2Jtext\x7f", nameof), "bad?[2Jtext?") << "and shows no control";
}

// Only a regular file is the table: a FIFO in its place is passed over at
// once (its open would wait for a writer, holding the event loop), a link
// is not followed (to /proc/self/environ it would show the host's
// environment as `KEY = value` lines), and the file read again once it is
// back. It is read at the start and at each SIGHUP (read()), not as `who` is
// typed: a change waits for the signal.
TEST(ActivityNames, OnlyARegularFileIsReadNeverAFifoOrALink)
{
    bbs::unit::TempDir dir;
    const auto file = dir.path() / "activities.cfg";
    std::ofstream(dir.path() / "elsewhere") << "CChat = from elsewhere\n";
    std::ofstream(file) << "CChat = in the chat door\n";
    bbs::ActivityNames names{file};
    auto nameof = [](int) { return std::string(); };
    EXPECT_EQ(names.show("CChat", nameof), "in the chat door");
    std::ofstream(file) << "CChat = changed\n";
    EXPECT_EQ(names.show("CChat", nameof), "in the chat door") << "read again only when told";
    names.read();
    EXPECT_EQ(names.show("CChat", nameof), "changed");
    for (const char* planted : {"fifo", "link"}) {
        SCOPED_TRACE(planted);
        std::filesystem::remove(file);
        if (std::string(planted) == "fifo") ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else std::filesystem::create_symlink(dir.path() / "elsewhere", file);
        names.read();
        EXPECT_EQ(names.show("CChat", nameof), "CChat");
    }
    std::filesystem::remove(file);
    std::ofstream(file) << "CChat = back again\n";
    names.read();
    EXPECT_EQ(names.show("CChat", nameof), "back again");
}

}  // namespace
