// The chat exchange against the scripted host: the exact bytes that each key
// sequence puts on the own and on the partner's port, the start of the chat,
// and its four ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "tests/door/door_values.h"
#include "tests/support/scripted_host.h"

using testhost::ProcessEnded;
using testhost::ScriptedHost;
using testhost::ScriptFailure;
using platform::Registers;

namespace {

constexpr word kPartner = 2;
const std::string kMagenta = "\x1b[1;35m";
const std::string kCyan = "\x1b[1;36m";

std::string rubout(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += "\b \b";
    return s;
}

// Each character as the partner's port gets it from a door whose own colour
// is `mine` and whose partner rests in `theirs`.
std::string coloured(const std::string& text, const std::string& mine, const std::string& theirs)
{
    std::string s;
    for (char c : text)
        s += mine + c + theirs;
    return s;
}

// A door in the chat with Bob on node 2: the own node is 1 (the lower side)
// or 3 (the higher side).
class Chat {
public:
    explicit Chat(word own) : host_({.nodecount = 6, .node = own}), own_(own)
    {
        resetdoorvalues();
        host_.setname(own, "Alice");
        host_.setname(kPartner, "Bob");
        host_.setactivity(own, "CChat_2");
        host_.setactivity(kPartner, "CChat_" + std::to_string(own));
        host_.attach();
        partnernode = kPartner;
        host_.everyyield = [this] {
            if (++yields_ > 100000)
                throw ScriptFailure("the chat never ends");
        };
    }

    // The widths as the handshake read them and as the host keeps them.
    void widths(word own, word partner)
    {
        ownwidth = own;
        partnerwidth = partner;
        host_.setscreenwidth(own_, own);
        host_.setscreenwidth(kPartner, partner);
    }

    // A caller on `node` who chose the split screen, `rows` high.
    void split(word node, word rows)
    {
        host_.setscreenheight(node, rows);
        host_.setchatlayout(node, kLayoutSplit);
    }

    // Keys typed one at a time, each when the door waits for the next (an
    // event yield with nothing left to read), as a caller types them.
    void typeeach(word node, std::string keys)
    {
        host_.everyyield = [this, node, keys = std::move(keys), next = std::size_t{0}, seen = 0]() mutable {
            if (++yields_ > 100000)
                throw ScriptFailure("the chat never ends");
            if (host_.eventyields == seen || !host_.port(node).input.empty())
                return;
            seen = host_.eventyields;
            if (next < keys.size())
                host_.type(node, keys.substr(next++, 1));
        };
    }

    // The blocks the door wrote to `node`'s port, in order: its output cut
    // at the lengths of its block writes (a split screen gets nothing else).
    std::vector<std::string> blocks(word node)
    {
        std::vector<std::string> out;
        const std::string all = host_.output(node);
        std::size_t at = 0;
        for (const auto& call : host_.calls(platform::kPortVector, 0x19))
            if (call.in.dx == node && call.out.ax != 0) {
                out.push_back(all.substr(at, call.in.cx));
                at += call.in.cx;
            }
        EXPECT_EQ(at, all.size()) << "all of it in blocks";
        return out;
    }

    // Runs the chat until the door ends it.
    void run()
    {
        try {
            chatloop();
        } catch (const ProcessEnded& end) {
            EXPECT_EQ(end.status, 0);
        }
    }

    // What the door did at its end, in order: giveport, yield, text, pause.
    std::vector<std::string> ending()
    {
        std::vector<std::string> out;
        std::size_t sends = 0;
        const auto& sent = host_.sent();
        for (const auto& call : host_.log()) {
            if (call.vector != platform::kKernelVector)
                continue;
            if (call.ah() == 0x01)
                out.push_back("yield");
            else if (call.ah() == 0x05)
                out.push_back("pause " + std::to_string(call.in.bx));
            else if (call.ah() == 0x0B) {
                const auto& s = sent.at(sends++);
                if (s.mailbox == kMailboxHost && s.type() == kTypeGivePort)
                    out.push_back("giveport " + std::to_string(s.arg()));
                else if (s.mailbox == kMailboxHost && s.type() == kTypeText)
                    out.push_back("text " + s.text());
                else
                    out.push_back("send " + std::to_string(s.type()));
            } else if (call.ah() == 0x0C) {
                out.clear();   // the ending comes after the last receive or key
            }
        }
        return out;
    }

    ScriptedHost host_;
    word own_;
    int yields_ = 0;
};

// --- keys and the bytes on both ports

struct KeysCase {
    const char* name;
    word own;               // 1: lower side, 3: higher side
    word ownwidth;
    word partnerwidth;
    word ownansi;
    word partneransi;
    std::string keys;       // ESC is added at the end
    std::string ownport;
    std::string partnerport;
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class ChatKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(ChatKeys, ReachBothPortsAsTheyShouldShow)
{
    const KeysCase& c = GetParam();
    Chat chat(c.own);
    chat.widths(c.ownwidth, c.partnerwidth);
    ownansi = c.ownansi;
    partneransi = c.partneransi;
    chat.host_.type(c.own, c.keys + "\x1b");
    chat.run();
    EXPECT_EQ(chat.host_.output(c.own), c.ownport);
    EXPECT_EQ(chat.host_.output(kPartner), c.partnerport);
}

const std::string kLong(230, 'w');   // one word longer than the word buffer
const std::string kWithNul("a\0bcd", 5);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatKeys,
    testing::Values(
        KeysCase{"PlainBothWays", 1, 80, 80, 0, 0, "hi there", "hi there", "hi there"},
        KeysCase{"LowerSideColoursForThePartner", 1, 80, 80, 1, 1, "hi", "hi",
                 coloured("hi", kMagenta, kCyan)},
        KeysCase{"HigherSideColoursForThePartner", 3, 80, 80, 0, 1, "hi", "hi", coloured("hi", kCyan, kMagenta)},
        KeysCase{"OwnAnsiOnlyLeavesThePartnersCharactersPlain", 3, 80, 80, 1, 0, "hi", "hi", "hi"},
        KeysCase{"WrapMovesTheWord", 1, 10, 20, 0, 0, "abcd efghij",
                 "abcd efgh" + rubout(4) + "\r\nefgh" + "ij", "abcd efghij"},
        KeysCase{"WrapMovesTheWordInThePartnersColour", 1, 80, 10, 0, 1, "abcd efghi",
                 "abcd efghi",
                 coloured("abcd efgh", kMagenta, kCyan) + rubout(4) + "\r\n" + coloured("efgh", kMagenta, kCyan) +
                     coloured("i", kMagenta, kCyan)},
        KeysCase{"WrapWithoutAWord", 1, 5, 5, 0, 0, "abc de", "abc \r\nde", "abc \r\nde"},
        KeysCase{"ASpaceAtWidthMinusOneWrapsFirst", 1, 5, 80, 0, 0, "abcd xy",
                 "abcd" + rubout(4) + "\r\nabcd" + " xy", "abcd xy"},
        KeysCase{"AWordOfWidthMinusOneDoesNotWrapAgainUntilBackspaces", 1, 5, 80, 0, 0, "abcdef\b\bg",
                 "abcd" + rubout(4) + "\r\nabcd" + "ef" + rubout(2) + rubout(4) + "\r\nabcd" + "g",
                 "abcdef" + rubout(2) + "g"},
        KeysCase{"OnThePartnersSideTooAPassedColumnDoesNotWrap", 1, 80, 5, 0, 0, "abcdefg", "abcdefg",
                 "abcd" + rubout(4) + "\r\nabcd" + "efg"},
        KeysCase{"AWordLongerThanTheBufferMovesOnlyWhatWasKept", 1, 230, 0, 0, 0, kLong + "xy",
                 kLong.substr(0, 229) + rubout(200) + "\r\n" + kLong.substr(0, 200) + "w" + "xy", kLong + "xy"},
        KeysCase{"WidthZeroNeverWraps", 1, 0, 0, 0, 0, std::string(100, 'z'), std::string(100, 'z'),
                 std::string(100, 'z')},
        KeysCase{"BackspaceAtColumnZeroSendsNothing", 1, 80, 80, 0, 0, "\b\ba\b\b", "a" + rubout(1),
                 "a" + rubout(1)},
        KeysCase{"BackspaceStopsAtTheStartOfAWrappedLine", 1, 5, 80, 0, 0, "ab cde\b\b\b\b",
                 "ab c" + rubout(1) + "\r\nc" + "de" + rubout(3), "ab cde" + rubout(4)},
        KeysCase{"BackspaceShortensTheWordBeforeAWrap", 1, 5, 80, 0, 0, "abcd\bxe",
                 "abcd" + rubout(1) + "x" + rubout(4) + "\r\nabcx" + "e", "abcd" + rubout(1) + "xe"},
        KeysCase{"EnterAfterAOneSidedWrapResetsBothSides", 1, 80, 5, 0, 0, "abcdef\rgh", "abcdef\r\ngh",
                 "abcd" + rubout(4) + "\r\nabcd" + "ef" + "\r\ngh"},
        KeysCase{"EnterEndsTheWord", 1, 5, 5, 0, 0, "ab\rcdefg", "ab\r\ncdef" + rubout(4) + "\r\ncdefg",
                 "ab\r\ncdef" + rubout(4) + "\r\ncdefg"},
        KeysCase{"LineFeedTabAndDeleteAreCharacters", 1, 5, 80, 0, 1, "a\n\t\x7f" "b",
                 "a\n\t\x7f" + rubout(4) + "\r\na\n\t\x7f" + "b", coloured("a\n\t\x7f" "b", kMagenta, kCyan)},
        KeysCase{"ANulKeyGoesOutWithItsColoursAndMovesWithItsWord", 1, 5, 80, 0, 1, kWithNul,
                 kWithNul.substr(0, 4) + rubout(4) + "\r\n" + kWithNul.substr(0, 4) + "d",
                 coloured(kWithNul, kMagenta, kCyan)}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// --- screens resized mid-chat: each wrap is decided at the width in force

struct ResizeCase {
    const char* name;
    word ownwidth;          // at the start (the handshake's reading too)
    word partnerwidth;
    std::string before;     // typed and handled at the first widths
    word ownafter;          // then the host's records change to these
    word partnerafter;
    std::string after;      // and these keys come (ESC is added)
    std::string ownport;
    std::string partnerport;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ChatResize : public testing::TestWithParam<ResizeCase> {};

TEST_P(ChatResize, TheNextWrapIsAtTheNewWidth)
{
    const ResizeCase& c = GetParam();
    Chat chat(1);
    chat.widths(c.ownwidth, c.partnerwidth);
    chat.host_.type(1, c.before);
    // The first yield with no key left follows the read of the last key, the
    // second the handling of it.
    int idle = 0;
    chat.host_.everyyield = [&] {
        if (chat.host_.port(1).input.empty() && ++idle == 2) {
            chat.host_.setscreenwidth(1, c.ownafter);
            chat.host_.setscreenwidth(kPartner, c.partnerafter);
            chat.host_.type(1, c.after + "\x1b");
        }
        if (++chat.yields_ > 100000)
            throw ScriptFailure("the chat never ends");
    };
    chat.run();
    EXPECT_EQ(chat.host_.output(1), c.ownport);
    EXPECT_EQ(chat.host_.output(kPartner), c.partnerport);
    // The handshake's readings stay what they were; the wraps did not use them.
    EXPECT_EQ(ownwidth, c.ownwidth);
    EXPECT_EQ(partnerwidth, c.partnerwidth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatResize,
    testing::Values(
        ResizeCase{"OwnScreenNarrower", 80, 80, "one two ", 10, 80, "three four",
                   "one two t" + rubout(1) + "\r\nthree fou" + rubout(3) + "\r\nfour", "one two three four"},
        ResizeCase{"OwnScreenWider", 6, 80, "ab cd ef", 80, 80, "gh ij",
                   "ab cd" + rubout(2) + "\r\ncd efgh ij", "ab cd efgh ij"},
        ResizeCase{"PartnersScreenNarrower", 80, 80, "one two ", 80, 10, "three four", "one two three four",
                   "one two t" + rubout(1) + "\r\nthree fou" + rubout(3) + "\r\nfour"},
        // The line already reaches past the new last column: the terminal has
        // wrapped or cut it, so the line just ends and nothing is moved.
        ResizeCase{"ALineCaughtPastTheNewWidthEndsAtTheNextCharacter", 80, 80, "abc defghij", 6, 80, "kl mn",
                   "abc defghij\r\nkl mn", "abc defghijkl mn"},
        ResizeCase{"ThenItWrapsAsEver", 80, 80, "abcdefghij", 5, 80, "k lm no",
                   "abcdefghij\r\nk lm" + rubout(2) + "\r\nlm n" + rubout(1) + "\r\nno", "abcdefghijk lm no"},
        ResizeCase{"ResizedToZeroNeverWraps", 5, 80, "abcd", 0, 80, "efghij", "abcdefghij", "abcdefghij"}),
    [](const testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// --- the split screen

const std::string kSave = "\x1b" "7";
const std::string kRestore = "\x1b" "8";

std::string at(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }
std::string region(int top, int bottom) { return "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r"; }

// Bob (node 2) chose split on a 24-row screen, 20 columns wide: Alice's keys,
// typed one at a time, go to his upper part (rows 1 to 11), each placed there
// and his cursor put back; his lower part (13 to 24) is where he types.
TEST(ChatSplit, ThePartnersSplitScreenGetsEachKeyInItsUpperPart)
{
    Chat chat(1);
    chat.widths(80, 20);
    ownansi = 1;
    partneransi = 1;
    chat.split(kPartner, 24);
    chat.typeeach(1, "ab\bc\rd" + std::string(18, 'x') + "y\x1b");
    chat.run();
    const auto key = [](int row, int col, char c) { return kSave + at(row, col) + kMagenta + c + kCyan + kRestore; };
    const std::string scrolled = region(1, 11);
    const std::string back = region(13, 24);
    // At the start the upper part is this door's to clear, row by row, not
    // Bob's door's (whose draw may come after Alice's first keys).
    std::string want;
    for (int r = 1; r <= 11; ++r)
        want += kSave + at(r, 1) + "\x1b[2K" + kRestore;
    want += key(1, 1, 'a') + key(1, 2, 'b') + kSave + at(1, 2) + " \b" + kRestore + key(1, 2, 'c') +
                       kSave + scrolled + at(1, 3) + "\r\n" + back + kRestore + key(2, 1, 'd');
    for (int i = 0; i < 18; ++i)
        want += key(2, 2 + i, 'x');
    // The word "dxx...x" (19 characters) does not fit a new line with "y":
    // the line ends and "y" starts the next, in the same piece.
    want += kSave + scrolled + at(2, 20) + "\r\n" + kMagenta + 'y' + kCyan + back + kRestore;
    EXPECT_EQ(chat.host_.output(kPartner), want);
    // Each piece went as one block, which the host takes whole: nothing of
    // Bob's own door can land inside it.
    for (const auto& call : chat.host_.calls(platform::kPortVector, 0x0B))
        EXPECT_NE(call.in.dx, kPartner);
    EXPECT_EQ(chat.host_.calls(platform::kPortVector, 0x19).size(), 11u + 25u);
    // Alice chats in lines: her own screen gets what it always got.
    EXPECT_EQ(chat.host_.output(1), "ab" + rubout(1) + "c\r\nd" + std::string(18, 'x') + "y");
}

// A block the host refuses although there is room (the partner's port is not
// this door's to write just now) is dropped as a refused byte is: offered
// twice, never waited on for ever.
TEST(ChatSplit, ABlockRefusedWithRoomIsDropped)
{
    Chat chat(1);
    chat.widths(80, 80);
    partneransi = 1;
    chat.split(kPartner, 24);
    int offers = 0;
    chat.host_.answer = [&](std::uint8_t vector, Registers& regs) {
        if (vector != platform::kPortVector || platform::high(regs.ax) != 0x19)
            return false;
        ++offers;
        regs.ax = 0;
        return true;
    };
    chat.typeeach(1, "ab\x1b");
    chat.run();
    EXPECT_EQ(chat.host_.output(kPartner), "");
    EXPECT_EQ(chat.host_.output(1), "ab");
    EXPECT_EQ(offers, 2 * (11 + 2));   // the upper part's 11 rows at the start, then the two keys
}

// Alice (node 1, 12 rows, the fewest) chose split: the chat draws her screen,
// her keys go to her lower part (rows 7 to 12), and leaving gives the screen
// back whole with the cursor on a fresh line at the bottom.
TEST(ChatSplit, TheOwnSplitScreenIsDrawnUsedAndGivenBack)
{
    Chat chat(1);
    chat.widths(30, 80);
    ownansi = 1;
    chat.split(1, 12);
    std::strcpy(ownname, "Alice");
    std::strcpy(partnername, "Bob");
    chat.typeeach(1, "hi\rx\b\x1b");
    chat.run();
    // The width's first 29 columns: the names, and the line to the end.
    const std::string divider = "\xc4\xc4 Bob above \xc4\xc4 Alice below \xc4";
    ASSERT_EQ(divider.size(), 29u);
    // Drawn from the divider down: the upper part is Bob's door's to clear.
    const std::string want = "\x1b[r" + at(6, 1) + "\x1b[J" + at(6, 1) + "\x1b[0;1;37;44m" + divider + "\x1b[0m" +
                             kMagenta + region(7, 12) + at(7, 1) + at(7, 1) + at(7, 1) + "h" + at(7, 2) + "i" + region(7, 12) + at(7, 3) +
                             "\r\n" + at(8, 1) + "x" + at(8, 1) + " \b" + "\x1b[r" + at(12, 1) + "\r\n";
    EXPECT_EQ(chat.host_.output(1), want);
    EXPECT_EQ(chat.host_.output(kPartner), "hi\r\nx" + rubout(1));
    const std::vector<std::string> ending = chat.ending();
    ASSERT_GE(ending.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ending.end() - 5, ending.end()),
              (std::vector<std::string>{"giveport 1", "yield", "text See Ya!\r", "pause 1", "pause 1"}));
}

// The keys of a paste, all waiting at once, draw both split screens as the
// same keys typed one at a time do, but in one block a port: this door's
// place is already the cursor from one key to the next, so only a rubout
// (its column taken back) and a new line place it again, and Bob's cursor
// and region are given back once, at the end. Nothing of Bob's own door can
// land inside a block.
TEST(ChatSplit, APastesKeysGoInOneBlockAPort)
{
    Chat chat(1);
    chat.widths(30, 20);
    ownansi = 1;
    partneransi = 1;
    chat.split(1, 12);
    chat.split(kPartner, 24);
    std::strcpy(ownname, "Alice");
    std::strcpy(partnername, "Bob");
    chat.host_.type(1, "ab\bc\rd" + std::string(18, 'x') + "y");
    chat.typeeach(1, "\x1b");
    chat.run();
    const std::vector<std::string> partner = chat.blocks(kPartner);
    ASSERT_EQ(partner.size(), 11u + 1u) << "the upper part's rows at the start, then one block";
    auto keys = [&](const std::string& text) {
        std::string s;
        for (char c : text)
            s += kMagenta + c + kCyan;
        return s;
    };
    EXPECT_EQ(partner.back(), kSave + at(1, 1) + keys("ab") + at(1, 2) + " \b" + keys("c") + region(1, 11) + at(1, 3) +
                                  "\r\n" + keys("d" + std::string(18, 'x')) + region(1, 11) + at(2, 20) + "\r\n" +
                                  keys("y") + region(13, 24) + kRestore);
    const std::vector<std::string> own = chat.blocks(1);
    ASSERT_EQ(own.size(), 3u) << "the draw, the paste, the screen given back";
    EXPECT_EQ(own[1], at(7, 1) + "ab" + at(7, 2) + " \b" + "c" + region(7, 12) + at(7, 3) + "\r\n" + "d" +
                          std::string(18, 'x') + "y");
}

// A paste longer than a block holds goes in several, each a whole piece
// (Bob's cursor saved at its start and given back at its end), with every
// key in it.
TEST(ChatSplit, ALongPasteGoesInWholeBlocks)
{
    Chat chat(1);
    chat.widths(80, 80);
    partneransi = 1;
    chat.split(kPartner, 24);
    std::string paste;
    for (int i = 0; i < 3000; ++i)
        paste += static_cast<char>(i % 7 == 6 ? ' ' : 'a' + i % 26);
    chat.host_.type(1, paste);
    chat.typeeach(1, "\x1b");
    chat.run();
    const std::vector<std::string> blocks = chat.blocks(kPartner);
    ASSERT_GT(blocks.size(), 11u + 2u);
    std::string shown;
    for (std::size_t i = 11; i < blocks.size(); ++i) {
        EXPECT_TRUE(blocks[i].starts_with(kSave)) << i;
        EXPECT_TRUE(blocks[i].ends_with(region(13, 24) + kRestore)) << i;
        for (std::size_t at = 0; at + kMagenta.size() < blocks[i].size(); ++at)
            if (blocks[i].compare(at, kMagenta.size(), kMagenta) == 0)
                shown += blocks[i][at + kMagenta.size()];
    }
    // Each key once, in order (a wrap that moves a word shows it again).
    std::string keys;
    for (char c : paste)
        keys += c;
    std::size_t at = 0;
    for (char c : shown)
        if (at < keys.size() && keys[at] == c)
            ++at;
    EXPECT_EQ(at, keys.size());
}

// A caller who chose split and cannot have it is told why, once, and chats
// in lines.
struct WhyCase {
    const char* name;
    word ansi;
    word height;
    std::string said;
};
void PrintTo(const WhyCase& c, std::ostream* os) { *os << c.name; }

class ChatSplitRefused : public testing::TestWithParam<WhyCase> {};

TEST_P(ChatSplitRefused, SaysWhyOnceAndChatsInLines)
{
    const WhyCase& c = GetParam();
    Chat chat(1);
    chat.widths(80, 80);
    ownansi = c.ansi;
    chat.split(1, c.height);
    chat.host_.type(1, "ab\rc\x1b");
    chat.run();
    EXPECT_EQ(chat.host_.output(1), c.said + "ab\r\nc");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatSplitRefused,
    testing::Values(WhyCase{"NoAnsi", 0, 24, "The split screen takes ANSI colours: this chat is in lines.\r\n"},
                    WhyCase{"HeightNotKnown", 1, 0,
                            "Your terminal has not told its height, which the split screen takes: this chat is in "
                            "lines.\r\n"},
                    WhyCase{"TooFewRows", 1, 11, "The split screen takes 12 rows, your screen has 11: this chat is in lines.\r\n"}),
    [](const testing::TestParamInfo<WhyCase>& info) { return std::string(info.param.name); });

// Alice's split chat on a 20-column screen of `rows` rows: she types "a",
// her screen is resized to `resized` rows, she types "b", and the door is
// told to leave (type 8). Each step waits for the yield that comes once the
// door has taken every key (the first such yield comes before the key is
// handled). What reached her screen.
std::string resizedsplitchat(word rows, word resized)
{
    Chat chat(1);
    chat.widths(20, 80);
    ownansi = 1;
    chat.split(1, rows);
    std::strcpy(ownname, "Alice");
    std::strcpy(partnername, "Bob");
    chat.host_.type(1, "a");
    int stage = -1;
    chat.host_.everyyield = [&] {
        if (!chat.host_.port(1).input.empty())
            return;
        if (stage == 0)
            chat.host_.setscreenheight(1, resized);
        if (stage == 1)
            chat.host_.type(1, "b");
        if (stage == 2)
            chat.host_.postwords(chat.host_.ownmailbox(), {8});
        ++stage;
        if (++chat.yields_ > 1000)
            throw ScriptFailure("the chat never ends");
    };
    chat.run();
    return chat.host_.output(1);
}

// A resize of the own split screen redraws it with its text, while the door
// waits for a key too; the type-8 order to leave still gives the screen back
// first.
TEST(ChatSplit, AResizeRedrawsAndTheOrderToLeaveGivesTheScreenBack)
{
    // 20 rows: 1-9 above, 10 the divider, 11-20 below.
    const std::string out = resizedsplitchat(12, 20);
    // Drawn again from the divider down (the partner's door draws the upper
    // part), with what was said in the lower part and the cursor behind it.
    const std::string redraw = "\x1b[r" + at(10, 1) + "\x1b[J" + at(10, 1);
    ASSERT_NE(out.find(redraw), std::string::npos) << out;
    const std::string after = out.substr(out.find(redraw));
    EXPECT_NE(after.find(region(11, 20) + at(11, 1) + "a" + at(11, 2) + at(11, 2) + "b"), std::string::npos) << after;
    EXPECT_TRUE(after.ends_with("b\x1b[r" + at(20, 1) + "\r\n")) << after;
}

// A split screen shrunk below the split's rows is cleared for lines, and
// says why, as a chat that starts on such a screen does.
TEST(ChatSplit, AScreenShrunkBelowTheSplitSaysWhyTheChatGoesOnInLines)
{
    const std::string out = resizedsplitchat(20, 10);
    const std::string why = "\x1b[2J\x1b[H"
                            "The split screen takes 12 rows, your screen has 10: this chat is in lines.\r\n";
    const auto at = out.find("The split screen takes 12 rows");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(why), std::string::npos) << out;
    EXPECT_NE(out.find("b", at), std::string::npos) << out;
}

// --- the start

struct StartCase {
    const char* name;
    word own;
    word ownansi;
    word wantnotices;
    std::vector<std::string> start;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ChatStart : public testing::TestWithParam<StartCase> {};

TEST_P(ChatStart, SetsTheOwnColourTakesThePortAndLetsNoticesThrough)
{
    const StartCase& c = GetParam();
    Chat chat(c.own);
    ownansi = c.ownansi;
    wantnotices = c.wantnotices;
    chat.host_.type(c.own, "\x1b");
    chat.run();
    std::vector<std::string> start;
    for (const auto& s : chat.host_.sent()) {
        if (s.type() == kTypeGivePort && s.mailbox == kMailboxHost)
            break;
        if (s.mailbox == kMailboxHost && s.type() == kTypeText)
            start.push_back("text " + s.text());
        else if (s.mailbox == kMailboxHost && s.type() == kTypeTakePort)
            start.push_back("takeport " + std::to_string(s.arg()));
        else if (s.mailbox == chat.host_.hostmailbox() && s.type() == kTypeAllowNotices && s.bytes.size() == 4)
            start.push_back("allownotices " + std::to_string(s.arg()));
        else
            start.push_back("type " + std::to_string(s.type()));
    }
    EXPECT_EQ(start, c.start);
    if (c.ownansi == 1) {
        ASSERT_FALSE(chat.host_.pausecounts.empty());
        EXPECT_EQ(chat.host_.pausecounts.front(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatStart,
    testing::Values(StartCase{"Plain", 1, 0, 0, {"takeport 1"}},
                    StartCase{"LowerSideInMagenta", 1, 1, 0, {"text " + kMagenta, "takeport 1"}},
                    StartCase{"HigherSideInCyanWithNotices", 3, 1, 1,
                              {"text " + kCyan, "takeport 3", "allownotices 3"}},
                    StartCase{"NoticesWithoutColour", 1, 0, 1, {"takeport 1", "allownotices 1"}}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// --- the ends

struct EndCase {
    const char* name;
    std::string keys;
    std::function<void(ScriptedHost&)> event;   // at the first idle pass of the key wait
    std::string partnerport;
    std::vector<std::string> ending;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChatEnds : public testing::TestWithParam<EndCase> {};

TEST_P(ChatEnds, EndTheRunTheWayTheCauseWants)
{
    const EndCase& c = GetParam();
    Chat chat(1);
    ownwidth = partnerwidth = 80;
    std::strcpy(farewell, "Bye now!\r");
    chat.host_.type(1, c.keys);
    bool done = false;
    chat.host_.everyyield = [&] {
        if (!done && chat.host_.port(1).input.empty()) {
            done = true;
            if (c.event)
                c.event(chat.host_);
        }
        if (++chat.yields_ > 1000)
            throw ScriptFailure("the chat never ends");
    };
    chat.run();
    EXPECT_EQ(chat.host_.output(kPartner), c.partnerport);
    std::vector<std::string> ending = chat.ending();
    if (ending.size() > c.ending.size())
        ending.erase(ending.begin(), ending.end() - static_cast<long>(c.ending.size()));
    EXPECT_EQ(ending, c.ending);
}

const std::vector<std::string> kLeftChat{"giveport 1", "yield", "text User left chat!\r", "pause 1", "pause 1"};
const std::vector<std::string> kHungUp{"giveport 1", "yield", "text User hung up!\r", "pause 1", "pause 1"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatEnds,
    testing::Values(
        EndCase{"EscapeShowsTheFarewell", "ab\x1b", {}, "ab",
                {"yield", "giveport 1", "yield", "text Bye now!\r", "pause 1", "pause 1"}},
        EndCase{"ThePartnerHangsUp", "", [](ScriptedHost& h) { h.setcarrier(kPartner, false); }, "", kHungUp},
        EndCase{"AKeyWaitingWhenThePartnerHangsUpIsHandledFirst", "a",
                [](ScriptedHost& h) {
                    h.setcarrier(kPartner, false);
                    h.type(1, "b");
                },
                "ab", kHungUp},
        EndCase{"ThePartnerLeft", "", [](ScriptedHost& h) { h.setactivity(kPartner, ""); }, "", kLeftChat},
        EndCase{"ThePartnerNamesAnotherNode", "x", [](ScriptedHost& h) { h.setactivity(kPartner, "CChat_4"); },
                "x", kLeftChat},
        EndCase{"AKeyWaitingWhenThePartnerLeftIsHandledFirst", "",
                [](ScriptedHost& h) {
                    h.setactivity(kPartner, "Main prompt");
                    h.type(1, "q");
                },
                "q", kLeftChat},
        EndCase{"TheOrderToLeaveEndsSilently", "a",
                [](ScriptedHost& h) { h.postwords(h.ownmailbox(), {8}); }, "a", {"pause 1"}},
        EndCase{"OtherMessagesAreDropped", "a",
                [](ScriptedHost& h) {
                    h.posttext(h.ownmailbox(), 1, 5, "CC==2");
                    h.postwords(h.ownmailbox(), {3});
                    h.type(1, "b\x1b");
                },
                "ab", {"yield", "giveport 1", "yield", "text Bye now!\r", "pause 1", "pause 1"}}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(ChatCarrier, IsTheCarrierBitOfThePortStatus)
{
    ScriptedHost host({.nodecount = 4, .node = 1});
    host.attach();
    EXPECT_EQ(carrierup(2), 1);
    host.setcarrier(2, false);
    EXPECT_EQ(carrierup(2), 0);
    const auto calls = host.calls(platform::kPortVector, 0x03);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].in.dx, 2);
}

}  // namespace
