// The terminal layer's two halves without a connection: what a caller's
// keys become for a door (KeyReader) and what a door's bytes become on the
// caller's screen (ScreenWriter), and the code page between them.
#include "bbs/charset/cp437.h"
#include "bbs/sessions/host_text.h"
#include "bbs/terminal/terminal_keys.h"
#include "bbs/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bbs::Charset;
using bbs::CursorReport;
using bbs::KeyReader;
using bbs::ScreenWriter;

// What a reader makes of `typed`, with the time-out run at each '|' of the
// input (the pause a caller left there).
struct Keys {
    const char* name;
    Charset charset;
    std::string typed;
    std::string keys;
};
// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be reported
// as a dump of the struct's bytes instead of its name.
void PrintTo(const Keys& k, std::ostream* os) { *os << k.name; }

// Takes the reader by reference so that the caller can inspect its state afterwards. Bytes go in
// one at a time, so each escape sequence and each multi-byte character must be put together across
// calls. A '|' stands for a pause and never reaches the reader as a key.
std::string read(KeyReader& r, const std::string& typed)
{
    std::string keys;
    for (char c : typed) {
        if (c == '|') {
            // Settles whatever is half read: a lone Esc comes out as a key, while a begun sequence
            // or a partial UTF-8 character is thrown away.
            r.expire(keys);
        } else {
            r.feed(static_cast<std::uint8_t>(c), keys);
        }
    }
    return keys;
}

class KeyReading : public testing::TestWithParam<Keys> {};

TEST_P(KeyReading, TypedBytesBecomeBoardKeys)
{
    KeyReader r;
    r.setcharset(GetParam().charset);
    EXPECT_EQ(read(r, GetParam().typed), GetParam().keys);
    // The keys alone would not show a byte still held back. This is why the cases ending in Esc
    // close with '|': in "\x1b\x1b|" the second Esc is released only by the time-out.
    EXPECT_EQ(r.waiting(), KeyReader::Waiting::Nothing) << "nothing left half read";
}

// Some literals are split, as in "\x1b" "b", because a hex escape takes in every hex digit after
// it. In the UTF-8 cases C3 A9 is U+00E9 and becomes the one byte 0x82, and a valid character
// outside the code page gives one '?' whatever its length. In the broken text, C3 is dropped but
// the 'z' that interrupts it is kept. The lambda's names must be unique and alphanumeric for
// GoogleTest.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyReading,
    testing::Values(
        Keys{"DelIsBackspace", Charset::Cp437, "ab\x7f", "ab\b"},
        Keys{"CursorKeysAreDropped", Charset::Cp437, "ab\x1b[D\x1b[D\x1b[A\x1b[1;5Cc", "abc"},
        Keys{"ApplicationCursorAndFunctionKeysAreDropped", Charset::Cp437, "a\x1bOA\x1bOP\x1b[15~\x1b[[Ab", "ab"},
        Keys{"ALoneEscIsEsc", Charset::Cp437, "a\x1b|b", "a\x1b" "b"},
        Keys{"EscAndAKeyIsBoth", Charset::Cp437, "\x1bx", "\x1bx"},
        Keys{"TwoEscsAreTwo", Charset::Cp437, "\x1b\x1b|", "\x1b\x1b"},
        Keys{"ASequenceCutOffByTheTimeOutIsDropped", Charset::Cp437, "\x1b[1|x", "x"},
        Keys{"ACsiBrokenByAControlGivesTheControl", Charset::Cp437, "\x1b[1\r", "\r"},
        Keys{"Cp437BytesPassAsTheyAre", Charset::Cp437, "\x82\xe1\xff", "\x82\xe1\xff"},
        Keys{"Utf8BecomesCp437", Charset::Utf8, "caf\xc3\xa9 \xe2\x96\x91 \xce\xb1", "caf\x82 \xb0 \xe0"},
        Keys{"Utf8MissingFromTheCodePageIsAQuestionMark", Charset::Utf8, "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
        Keys{"BrokenUtf8IsDropped", Charset::Utf8, "a\xc3z\xa9\xff\xc0\xaf" "b", "azb"},
        Keys{"Utf8CutOffByTheTimeOutIsDropped", Charset::Utf8, "\xe2\x96|a", "a"},
        Keys{"ControlsTypedByTheirPicturesAreNotControls", Charset::Utf8, "\xe2\x86\x90\xe2\x99\xa5", "??"},
        Keys{"Utf8DelIsBackspace", Charset::Utf8, "\xc3\xa9\x7f", "\x82\b"}),
    [](const testing::TestParamInfo<Keys>& info) { return std::string(info.param.name); });

TEST(KeyReading, WaitsShortlyForALoneEscAndLongerForARunningSequence)
{
    KeyReader r;
    std::string keys;
    r.feed(0x1b, keys);
    EXPECT_EQ(r.waiting(), KeyReader::Waiting::Escape);
    EXPECT_EQ(r.wait(), bbs::kEscapeWait);
    r.feed('[', keys);
    EXPECT_EQ(r.waiting(), KeyReader::Waiting::Sequence);
    EXPECT_EQ(r.wait(), bbs::kSequenceWait);
    // The Esc was held back, not passed on at once. Otherwise it could not be withdrawn when '['
    // shows that a sequence has begun.
    EXPECT_EQ(keys, "");
}

TEST(KeyReading, CursorReportsGoToTheirHandlerNotToTheKeys)
{
    KeyReader r;
    std::vector<CursorReport> reports;
    r.onreport = [&](CursorReport c) { reports.push_back(c); };
    std::string keys;
    // Only the first report has both numbers. The others have one number, an empty row and a
    // negative row; they reach neither the handler nor the keys.
    for (char c : std::string("a\x1b[12;34Rb\x1b[5R\x1b[;5R\x1b[-1;2R"))
        r.feed(static_cast<std::uint8_t>(c), keys);
    EXPECT_EQ(keys, "ab");
    // An ASSERT, since indexing an empty vector below would be undefined.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].row, 12);
    EXPECT_EQ(reports[0].col, 34);
}

// --- the screen

std::string show(const std::string& board, Charset c, bool ansi)
{
    // A new writer for each call, so no half-seen sequence or character set carries over from one
    // case to the next.
    ScreenWriter w;
    w.setcharset(c);
    std::string out;
    // A byte a call, as a door writes.
    for (char b : board) w.write(reinterpret_cast<const std::uint8_t*>(&b), 1, ansi, out);
    return out;
}

TEST(ScreenWriting, EveryUpperByteIsOneCharacterOnAUtf8Screen)
{
    // The counter is an int because a byte would wrap from 0xFF to 0 and the loop would not end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string out = show(std::string(1, static_cast<char>(b)), Charset::Utf8, true);
        char32_t u = bbs::cp437::tounicode(static_cast<std::uint8_t>(b));
        // U+0080 to U+009F are control characters in Unicode, so no upper board byte may turn into
        // one of them.
        EXPECT_GE(u, 0xA0u) << b;
        std::string want;
        bbs::cp437::appendutf8(want, u);
        EXPECT_EQ(out, want) << b;
        // What the caller types of it comes back as the byte.
        EXPECT_EQ(bbs::cp437::fromunicode(u), b) << b;
    }
    // Spelled out without the conversion helpers, so an error shared by the writer and those
    // helpers still shows: 0x82 is U+00E9, 0xB0 is U+2591 and 0xDB is U+2588. ANSI is off here, as
    // the translation does not depend on it.
    EXPECT_EQ(show("\x82\xb0\xdb", Charset::Utf8, false), "\xc3\xa9\xe2\x96\x91\xe2\x96\x88");
}

struct Shown {
    const char* name;
    std::string board;
    Charset charset;
    // Decides whether the writer may add a sequence of its own. The board's own sequences pass
    // either way.
    bool ansi;
    std::string screen;
};
void PrintTo(const Shown& s, std::ostream* os) { *os << s.name; }

class ScreenCodes : public testing::TestWithParam<Shown> {};

TEST_P(ScreenCodes, BoardBytesAsTheTerminalNeedsThem)
{
    EXPECT_EQ(show(GetParam().board, GetParam().charset, GetParam().ansi), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCodes,
    testing::Values(
        Shown{"ClearScreenHomes", "\x1b[2J!", Charset::Cp437, true, "\x1b[2J\x1b[H!"},
        Shown{"ClearScreenHomesOnUtf8Too", "\x1b[2J\x1b[1;35m", Charset::Utf8, true, "\x1b[2J\x1b[H\x1b[1;35m"},
        Shown{"NoSequenceOfTheHostsOwnWithoutAnsi", "\x1b[2J", Charset::Cp437, false, "\x1b[2J"},
        Shown{"OtherClearsPassAsTheyAre", "\x1b[J\x1b[0J\x1b[K\x1b[22J", Charset::Cp437, true, "\x1b[J\x1b[0J\x1b[K\x1b[22J"},
        Shown{"ControlsStayControls", "a\r\n\b\x07\x1b[0m", Charset::Utf8, true, "a\r\n\b\x07\x1b[0m"},
        Shown{"ShiftOutAndInNeverReachAUtf8Screen", "a\x0e" "b\x0f" "c", Charset::Utf8, true, "abc"},
        // A UTF-8 terminal is not sent the SO that ended the sequence: it
        // reads "ESC [ 22 m" and leaves bold, so the bold behind it is sent.
        Shown{"ASequenceEndedByAShiftLeavesThePenUnknown", "\x1b[1mx\x1b[22\x0em" "y\x1b[1mz", Charset::Utf8, true,
              "\x1b[1mx\x1b[22my\x1b[1mz"},
        Shown{"ACp437ScreenGetsEveryByte", "\x0e\x82\x9b\xff", Charset::Cp437, true, "\x0e\x82\x9b\xff"}),
    [](const testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });

}  // namespace

namespace hosttexts {

TEST(HostText, ControlsInTheHostsTextsAreShownAsQuestionMarks)
{
    struct Case {
        std::string in;
        bool cp437;
        std::string out;
    };
    // The flag matters for 0x80 to 0x9F alone. With it set, "\x80\x8e\x9f\xa0\xff" loses its first
    // three bytes to '?' and keeps 0xA0, the first value past that range.
    const Case cases[] = {
        {"plain text\r\n\x1b[K", true, "plain text\r\n\x1b[K"},  // the host's own codes stay
        {"a\x9b" "31m", true, "a?31m"},                           // CSI in 8-bit mode
        {"\x80\x8e\x9f\xa0\xff", true, "???\xa0\xff"},            // C1 only
        {"\x80\x9b\x9f", false, "\x80\x9b\x9f"},                  // a UTF-8 caller's letters
        {"\a\x0e\x0f", false, "???"},                             // BEL, SO, SI for everyone
        {"\a\x0e\x0f", true, "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(bbs::hosttext(c.in, c.cp437), c.out) << c.in;
}

}  // namespace hosttexts
