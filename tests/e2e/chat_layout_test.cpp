// The chat's layouts on real callers' screens, rendered as a terminal shows
// them: the split screen at several sizes (each caller's text in its own
// part, a long paste scrolling only its part, backspace and Enter in their
// part, the divider kept), a split caller with a lines caller, windows
// resized mid-chat in both layouts (the next wrap at the new width, nothing
// shown twice), and the screen a split chat leaves for the host's prompt.
#include "tests/e2e/e2e.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "tests/e2e/chat_screen.h"
#include "tests/e2e/chat_support.h"
#include "tests/support/ssh_caller.h"

namespace chattest {
namespace {

using testsupport::SshCaller;

const std::string kAliceReady = "Alice is ready! - ESC aborts\r\n";
const std::string kBobReady = "Bob is ready! - ESC aborts\r\n";

struct Size {
    int width = 80;
    int height = 24;
};

// A caller's screen over the chat: everything after the door's ready line,
// rendered at the window's size, resized where the caller resized it.
class View {
public:
    View(TelnetCaller& t, std::string ready, Size size) : t_(t), ready_(std::move(ready)), first_(size) {}

    // The window resized (NAWS), or told that the caller resized it.
    void resize(Size size)
    {
        t_.resize(size.width, size.height);
        resized(size);
    }
    void resized(Size size) { cuts_.push_back({t_.data().size(), size}); }

    Size size() const { return cuts_.empty() ? first_ : cuts_.back().size; }

    std::unique_ptr<Screen> render(const std::string& data) const
    {
        auto screen = std::make_unique<Screen>(first_.width, first_.height);
        std::size_t at = data.find(ready_);
        if (at == std::string::npos)
            return screen;
        at += ready_.size();
        for (const Cut& cut : cuts_) {
            if (cut.at > at) {
                screen->feed(data.substr(at, cut.at - at));
                at = cut.at;
            }
            screen->resize(cut.size.width, cut.size.height);
        }
        screen->feed(data.substr(at));
        return screen;
    }
    std::unique_ptr<Screen> screen() const { return render(t_.data()); }

    // Waits until the screen shows what `test` wants.
    bool shows(const std::function<bool(const Screen&)>& test, std::chrono::milliseconds timeout = 10s)
    {
        return t_.until([&](const std::string& data) { return test(*render(data)); }, timeout);
    }

private:
    struct Cut {
        std::size_t at;
        Size size;
    };
    TelnetCaller& t_;
    std::string ready_;
    Size first_;
    std::vector<Cut> cuts_;
};

// The rows of a split screen of `height` rows (0-based): the upper part, the
// divider, the lower part.
int dividerrow(int height) { return height / 2 - 1; }

std::vector<std::string> rows(const Screen& s, int from, int to)
{
    std::vector<std::string> out;
    for (int r = from; r < to; ++r)
        out.push_back(s.row(r));
    return out;
}
std::vector<std::string> upper(const Screen& s, int height) { return rows(s, 0, dividerrow(height)); }
std::vector<std::string> lower(const Screen& s, int height) { return rows(s, dividerrow(height) + 1, height); }

// Both split screens drawn: a key typed before the partner's door has drawn
// its screen lands on the partner's terminal ahead of that screen's clear.
void waitdividers(View& a, View& b, int height)
{
    const auto divider = [height](const Screen& s) {
        const std::string line = s.row(dividerrow(height));
        return line.find("Bob") != std::string::npos && line.find("Alice") != std::string::npos;
    };
    ASSERT_TRUE(a.shows(divider));
    ASSERT_TRUE(b.shows(divider));
}

// The rows without the empty ones at the end.
std::vector<std::string> filled(std::vector<std::string> r)
{
    while (!r.empty() && r.back().empty())
        r.pop_back();
    return r;
}

bool holds(const std::vector<std::string>& r, const std::string& text)
{
    for (const auto& line : r)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The rows as one text, a blank between rows (where the wraps were).
std::string joined(const std::vector<std::string>& r)
{
    std::string out;
    for (const auto& line : r) {
        if (line.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += line;
    }
    return out;
}

// Words "w1 w2 ..." up to `length` characters.
std::string words(std::size_t length, const std::string& stem = "w")
{
    std::string out;
    for (int i = 1; out.size() < length; ++i)
        out += (out.empty() ? "" : " ") + stem + std::to_string(i);
    return out;
}

// Each row holds whole words of `text`, in order, and is shorter than `width`.
void expectwrapped(const std::vector<std::string>& r, const std::string& text, int width, const std::string& who)
{
    for (const auto& line : r)
        EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << who << ": " << line;
    EXPECT_EQ(joined(r), text) << who;
}

void chooselayout(TelnetCaller& t, bool split)
{
    t.line(split ? "layout split" : "layout lines");
    t.expect(split ? "Chat layout: split." : "Chat layout: lines.");
    t.expect(kPrompt);
}

struct Callers {
    Size a;
    std::optional<bool> asplit = true;   // nullopt: Alice chooses no layout
    Size b;
    bool bsplit = true;
    bool aansi = true;
};

// Alice (node 0) and Bob (node 1) in a chat, each in the layout they chose.
class LayoutChat {
public:
    explicit LayoutChat(const Callers& c)
        : host(HostOptions{.nodes = 3}),
          a(host.port(), CallerOptions{.width = c.a.width, .height = c.a.height}),
          b(host.port(), CallerOptions{.width = c.b.width, .height = c.b.height}),
          va(a, kBobReady, c.a),
          vb(b, kAliceReady, c.b)
    {
        a.logon("Alice", c.aansi);
        b.logon("Bob");
        a.expect("Bob has logged on to node 1.");
        a.expect(kPrompt);
        if (c.asplit) chooselayout(a, *c.asplit);
        chooselayout(b, c.bsplit);
        enterdoors(b, a);
        a.line("Bob");
        a.expect("Waiting for ready signal from Bob.\r\n");
        b.line("Alice");
        a.expect(kBobReady);
        b.expect(kAliceReady);
        waitchat(host, 0);
        waitchat(host, 1);
    }

    HostProcess host;
    TelnetCaller a, b;
    View va, vb;
};

// --- the layout of a caller who chose none

struct Default {
    const char* name;
    Size size;
    bool ansi;
    bool split;
};
void PrintTo(const Default& d, std::ostream* os) { *os << d.name; }

class DefaultLayout : public testing::TestWithParam<Default> {};

// Split where it can work, lines elsewhere: the lines layout's own bytes and
// no word about why, since the caller chose nothing.
TEST_P(DefaultLayout, IsSplitOnATallAnsiScreenAndLinesElsewhere)
{
    const Default d = GetParam();
    const int h = d.size.height;
    LayoutChat t({.a = d.size, .asplit = std::nullopt, .b = {80, 24}, .bsplit = false, .aansi = d.ansi});
    t.a.keys("hi there\r");
    expectcoloured(t.b, "hi there", kMagenta, kCyan);
    if (d.split) {
        ASSERT_TRUE(t.va.shows([&](const Screen& s) {
            return s.row(dividerrow(h)).find("Bob above") != std::string::npos &&
                   filled(lower(s, h)) == std::vector<std::string>{"hi there"} && filled(upper(s, h)).empty();
        })) << joined(rows(*t.va.screen(), 0, h));
        return;
    }
    t.a.expect("hi there\r\n");
    EXPECT_EQ(after(t.a, kBobReady), (d.ansi ? kMagenta : "") + "hi there\r\n");
    const auto s = t.va.screen();
    EXPECT_EQ(s->row(0), "hi there");
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultLayout,
                         testing::Values(Default{"Ansi80x24", {80, 24}, true, true},
                                         Default{"Ansi80x10", {80, 10}, true, false},
                                         Default{"NoAnsi80x24", {80, 24}, false, false}),
                         [](const testing::TestParamInfo<Default>& info) { return std::string(info.param.name); });

// --- the split screen at several sizes

class SplitScreen : public testing::TestWithParam<Size> {};

TEST_P(SplitScreen, EachSidesTextStaysInItsOwnPart)
{
    const Size size = GetParam();
    const int h = size.height;
    LayoutChat t({.a = size, .b = size});
    const auto divider = [&](const Screen& s) {
        const std::string line = s.row(dividerrow(h));
        return line.find("Bob") != std::string::npos && line.find("Alice") != std::string::npos;
    };
    ASSERT_TRUE(t.va.shows(divider)) << t.va.screen()->row(dividerrow(h));
    ASSERT_TRUE(t.vb.shows(divider)) << t.vb.screen()->row(dividerrow(h));

    t.a.keys("hello bob\r");
    t.b.keys("hi alice\r");
    // Backspace and Enter act in their own part.
    t.a.keys("abc\b\bx\rnext");
    const std::vector<std::string> alices{"hello bob", "ax", "next"};
    const std::vector<std::string> bobs{"hi alice"};
    ASSERT_TRUE(t.va.shows([&](const Screen& s) { return filled(lower(s, h)) == alices && filled(upper(s, h)) == bobs; }))
        << joined(rows(*t.va.screen(), 0, h));
    ASSERT_TRUE(t.vb.shows([&](const Screen& s) { return filled(lower(s, h)) == bobs && filled(upper(s, h)) == alices; }))
        << joined(rows(*t.vb.screen(), 0, h));
    EXPECT_GE(t.va.screen()->cursorrow(), dividerrow(h) + 1) << "Alice's cursor is where she types";

    // A paste three times the part's size scrolls only Bob's parts.
    const std::string paste = words(static_cast<std::size_t>(3 * size.width * (h - h / 2)));
    const std::string last = paste.substr(paste.rfind(' ') + 1);
    t.b.keys(paste);
    const auto ends = [&](const std::vector<std::string>& part) {
        const auto f = filled(part);
        return !f.empty() && f.back().ends_with(last);
    };
    ASSERT_TRUE(t.va.shows([&](const Screen& s) { return ends(upper(s, h)); }, 30s)) << joined(rows(*t.va.screen(), 0, h));
    ASSERT_TRUE(t.vb.shows([&](const Screen& s) { return ends(lower(s, h)); }, 30s)) << joined(rows(*t.vb.screen(), 0, h));
    for (View* v : {&t.va, &t.vb}) {
        const auto screen = v->screen();
        const bool alice = v == &t.va;
        EXPECT_TRUE(divider(*screen)) << screen->row(dividerrow(h));
        // The other part is as it was.
        EXPECT_EQ(filled(alice ? lower(*screen, h) : upper(*screen, h)), alices);
        // The pasted part holds the paste's last rows, whole words each, all its rows full.
        const auto part = alice ? upper(*screen, h) : lower(*screen, h);
        const std::string text = joined(part);
        EXPECT_TRUE(paste.ends_with(text)) << text;
        EXPECT_EQ(text.find("hi alice"), std::string::npos);
        for (const auto& line : part) {
            EXPECT_LT(line.size(), static_cast<std::size_t>(size.width));
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line.front(), 'w') << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplitScreen, testing::Values(Size{80, 24}, Size{132, 40}, Size{40, 12}),
                         [](const testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// A paste of several port-fulls (the host reads the caller only as the door
// takes the keys) reaches both split screens whole, and as its characters
// with few bytes more: the door draws the keys that are waiting in blocks of
// many keys, not a block a key with the partner's cursor saved, placed and
// given back (some 27 bytes at the partner a pasted byte, and a call to the
// host each).
TEST(ChatLayouts, APasteOfSeveralPortFullsReachesBothSplitScreensInFewBytes)
{
    LayoutChat t({.a = {80, 24}, .b = {80, 24}});
    waitdividers(t.va, t.vb, 24);
    const std::size_t before = t.b.data().size();
    const std::string paste = words(4 * 4096 + 100);
    const std::string last = paste.substr(paste.rfind(' ') + 1);
    t.a.keys(paste);
    const auto ends = [&](const std::vector<std::string>& part) {
        const auto f = filled(part);
        return !f.empty() && f.back().ends_with(last);
    };
    ASSERT_TRUE(t.vb.shows([&](const Screen& s) { return ends(upper(s, 24)); }, 60s)) << joined(rows(*t.vb.screen(), 0, 24));
    ASSERT_TRUE(t.va.shows([&](const Screen& s) { return ends(lower(s, 24)); }, 60s)) << joined(rows(*t.va.screen(), 0, 24));
    for (View* v : {&t.va, &t.vb}) {
        const auto screen = v->screen();
        const auto part = v == &t.va ? lower(*screen, 24) : upper(*screen, 24);
        // The part holds the paste's last rows, whole words each.
        EXPECT_TRUE(paste.ends_with(joined(part))) << joined(part);
        for (const auto& line : part) {
            EXPECT_LT(line.size(), 80u) << line;
            EXPECT_TRUE(line.starts_with("w")) << line;
        }
    }
    const std::size_t bytes = t.b.data().size() - before;
    EXPECT_LE(bytes, 3 * paste.size()) << bytes << " bytes at Bob for " << paste.size() << " pasted";
}

// Each caller's choice is their own: Alice splits, Bob chats in lines and
// gets the bytes of the lines layout.
TEST(ChatLayouts, ASplitCallerChatsWithALinesCaller)
{
    LayoutChat t({.a = {80, 24}, .asplit = true, .b = {80, 24}, .bsplit = false});
    t.a.keys("from alice\r");
    // Bob answers once Alice's Enter has reached his screen.
    ASSERT_TRUE(t.vb.shows([](const Screen& s) { return s.row(0) == "from alice" && s.cursorrow() == 1; }));
    t.b.keys("from bob\r");
    ASSERT_TRUE(t.va.shows([](const Screen& s) {
        return filled(upper(s, 24)) == std::vector<std::string>{"from bob"} &&
               filled(lower(s, 24)) == std::vector<std::string>{"from alice"};
    })) << joined(rows(*t.va.screen(), 0, 24));
    t.b.expect("from bob\r\n");
    const auto b = t.vb.screen();
    EXPECT_EQ(b->row(1), "from bob");
    EXPECT_EQ(b->colour(0, 0), Colour::Magenta);
    EXPECT_EQ(b->colour(1, 0), Colour::Cyan);
    // Bob's screen got the bytes of the lines layout, and no other screen code.
    // (Alice's own screen gets its pieces as blocks, calls of their own, so
    // whether her keys reach Bob in one write or apart is the door's timing.)
    const std::string bytes = after(t.b, kAliceReady);
    ASSERT_EQ(bytes.compare(0, kCyan.size(), kCyan), 0) << bytes;
    const std::size_t end = colouredat(bytes, kCyan.size(), "from alice", kMagenta, kCyan);
    ASSERT_NE(end, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(end), "\r\nfrom bob\r\n");
}

// --- windows resized mid-chat

TEST(ChatResize, InLinesTheNextWrapIsAtTheNewWidth)
{
    LayoutChat t({.a = {80, 24}, .asplit = false, .b = {80, 24}, .bsplit = false});
    t.a.keys("first\r");
    ASSERT_TRUE(t.vb.shows([](const Screen& s) { return s.row(0) == "first"; }));
    t.a.expect("first\r\n");

    const std::string narrow = words(150, "narrower");
    t.va.resize({40, 24});
    t.a.keys(narrow + "\r");
    const std::string lastnarrow = narrow.substr(narrow.rfind(' ') + 1);
    ASSERT_TRUE(t.vb.shows([&](const Screen& s) { return holds(rows(s, 0, 24), lastnarrow); }));
    ASSERT_TRUE(t.va.shows([&](const Screen& s) { return holds(rows(s, 0, 24), lastnarrow); }));
    const std::string wide = words(200, "wider");
    t.va.resize({120, 24});
    t.a.keys(wide + "\r");
    const std::string lastwide = wide.substr(wide.rfind(' ') + 1);
    ASSERT_TRUE(t.va.shows([&](const Screen& s) { return holds(rows(s, 0, 24), lastwide); }))
        << joined(rows(*t.va.screen(), 0, 24));
    ASSERT_TRUE(t.vb.shows([&](const Screen& s) { return holds(rows(s, 0, 24), lastwide); }));

    // Alice's window: the narrow text in rows of fewer than 40 columns, the
    // wide one in rows of fewer than 120 and more than 80.
    const auto a = t.va.screen();
    std::vector<std::string> all = filled(rows(*a, 0, 24));
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "first");
    std::vector<std::string> n, w;
    for (std::size_t i = 1; i < all.size(); ++i)
        (all[i].starts_with("narrower") ? n : w).push_back(all[i]);
    expectwrapped(n, narrow, 40, "Alice at 40 columns");
    expectwrapped(w, wide, 120, "Alice at 120 columns");
    EXPECT_GT(n.size(), 3u);
    EXPECT_GT(w.front().size(), 80u);
    // Bob's window never changed: both texts wrapped at his 80 columns.
    const auto b = t.vb.screen();
    std::vector<std::string> bn, bw;
    for (const auto& line : filled(rows(*b, 1, 24)))
        (line.starts_with("narrower") ? bn : bw).push_back(line);
    expectwrapped(bn, narrow, 80, "Bob for the narrow text");
    expectwrapped(bw, wide, 80, "Bob for the wide text");
}

// The part shows the end of `text`: all of it, or as much as fills the part
// (the lower one keeps its last row for the line being typed).
bool lastof(const std::string& text, const std::vector<std::string>& part)
{
    const std::string shown = joined(part);
    return !shown.empty() && text.ends_with(shown) && (shown == text || filled(part).size() + 1 >= part.size());
}

// A resized split screen is drawn again with what was said: each part its
// caller's last lines, wrapped at the new width, and the chat goes on below
// them. Bob chats in lines; his door draws his part of Alice's screen.
TEST(ChatResize, ASplitScreenIsRedrawnWithItsTextAndWrapsAtItsNewSize)
{
    LayoutChat t({.a = {80, 24}, .asplit = true, .b = {80, 24}, .bsplit = false});
    std::string alices = "before";
    std::string bobs = "me too";
    t.a.keys(alices + "\r");
    ASSERT_TRUE(t.vb.shows([](const Screen& s) { return s.row(0) == "before"; }));
    t.b.keys(bobs + "\r");
    ASSERT_TRUE(t.va.shows([](const Screen& s) { return filled(upper(s, 24)) == std::vector<std::string>{"me too"}; }));

    const auto dump = [&](int h) {
        std::string out;
        for (const auto& r : rows(*t.va.screen(), 0, h)) out += "|" + r + "|\n";
        return out;
    };
    for (const Size size : {Size{50, 20}, Size{120, 30}, Size{40, 12}}) {
        const int h = size.height;
        t.va.resize(size);
        // The redraw: the divider at the middle of the new height, each
        // part's text again, the cursor at the start of Alice's next line.
        ASSERT_TRUE(t.va.shows([&](const Screen& s) {
            return s.row(dividerrow(h)).find("Alice") != std::string::npos && lastof(alices, lower(s, h)) &&
                   lastof(bobs, upper(s, h)) && s.cursorcol() == 0 &&
                   s.cursorrow() == dividerrow(h) + 1 + static_cast<int>(filled(lower(s, h)).size());
        })) << size.width << "x" << h << "\n" << dump(h);
        {
            const auto a = t.va.screen();
            // As many rows as the part holds, from the end; whole words each.
            for (const auto& part : {filled(upper(*a, h)), filled(lower(*a, h))})
                for (const auto& line : part) EXPECT_LT(line.size(), static_cast<std::size_t>(size.width)) << line;
        }
        const std::string theirs = words(static_cast<std::size_t>(size.width * 2), "bob");
        const std::string mine = words(static_cast<std::size_t>(size.width * 2), "alice");
        // One after the other, each Enter handled before the next resize:
        // a key still waiting when the window changes is handled at the new
        // size.
        t.b.keys(theirs + "\r");
        t.b.expect(theirs.substr(theirs.rfind(' ') + 1) + "\r\n");
        t.a.keys(mine + "\r");
        bobs += " " + theirs;
        alices += " " + mine;
        ASSERT_TRUE(t.va.shows([&](const Screen& s) {
            return joined(upper(s, h)).ends_with(theirs) && joined(lower(s, h)).ends_with(mine);
        })) << dump(h);
        ASSERT_TRUE(t.va.shows([&](const Screen& s) {
            return s.cursorcol() == 0 &&
                   s.cursorrow() == dividerrow(h) + 1 + static_cast<int>(filled(lower(s, h)).size());
        }));
        const auto a = t.va.screen();
        EXPECT_TRUE(bobs.ends_with(joined(filled(upper(*a, h))))) << dump(h);
        EXPECT_TRUE(alices.ends_with(joined(filled(lower(*a, h))))) << dump(h);
        for (const auto& part : {filled(upper(*a, h)), filled(lower(*a, h))})
            for (const auto& line : part) EXPECT_LT(line.size(), static_cast<std::size_t>(size.width)) << line;
    }
}

// A caller who chose no layout, on a screen too low for the split screen,
// turns it upright (as a phone): the chat becomes split, with what both had
// said in their parts.
TEST(ChatResize, AScreenThatGrowsTallEnoughBecomesSplitWithWhatWasSaid)
{
    LayoutChat t({.a = {80, 10}, .asplit = std::nullopt, .b = {80, 24}, .bsplit = false});
    t.a.keys("in lines\r");
    expectcoloured(t.b, "in lines", kMagenta, kCyan);
    t.b.keys("so far\r");
    expectcoloured(t.a, "so far", kCyan, kMagenta);
    t.va.resize({40, 24});
    ASSERT_TRUE(t.va.shows([](const Screen& s) {
        return s.row(dividerrow(24)).find("Bob above") != std::string::npos &&
               filled(lower(s, 24)) == std::vector<std::string>{"in lines"} &&
               filled(upper(s, 24)) == std::vector<std::string>{"so far"};
    })) << joined(rows(*t.va.screen(), 0, 24));
    t.a.keys("split now");
    ASSERT_TRUE(t.va.shows([](const Screen& s) {
        return filled(lower(s, 24)) == std::vector<std::string>{"in lines", "split now"};
    })) << joined(rows(*t.va.screen(), 0, 24));
}

// The host learns an SSH caller's height from the pty and each window-change.
TEST(ChatResize, AnSshCallersSplitScreenFollowsItsPtyAndItsWindowChanges)
{
    HostProcess host(HostOptions{.nodes = 3, .ssh = true});
    SshCaller a(host.sshport(), {.user = "Alice", .width = 60, .height = 16});
    a.logon("Alice");
    TelnetCaller b(host.port());
    b.logon("Bob");
    a.expect("Bob has logged on to node 1.");
    a.expect(kPrompt);
    chooselayout(a, true);
    enterdoors(b, a);
    a.line("Bob");
    a.expect("Waiting for ready signal from Bob.\r\n");
    b.line("Alice");
    a.expect(kBobReady);
    waitchat(host, 0);
    waitchat(host, 1);
    View va(a, kBobReady, {60, 16});
    const auto divided = [](int height) {
        return [height](const Screen& s) { return s.row(dividerrow(height)).find("Bob above") != std::string::npos; };
    };
    ASSERT_TRUE(va.shows(divided(16))) << joined(rows(*va.screen(), 0, 16));
    a.resize(90, 30);
    va.resized({90, 30});
    ASSERT_TRUE(va.shows(divided(30))) << joined(rows(*va.screen(), 0, 30));
    const std::string text = words(150, "bob");
    b.keys(text + "\r");
    ASSERT_TRUE(va.shows([&](const Screen& s) { return joined(upper(s, 30)) == text; })) << joined(rows(*va.screen(), 0, 30));
    const auto s = va.screen();
    expectwrapped(filled(upper(*s, 30)), text, 90, "Bob's text on Alice's 90 columns");
    EXPECT_GT(s->row(0).size(), 60u);
}

// --- the layout command

TEST(ChatLayouts, TheLayoutIsAskedAtThePromptRememberedAndExplained)
{
    HostProcess host(HostOptions{.nodes = 3});
    {
        TelnetCaller a(host.port());
        a.logon("Alice");
        a.line("help");
        EXPECT_THAT(a.expect(kPrompt), HasSubstr("layout [split|lines]"));
        a.line("layout");
        EXPECT_THAT(a.expect(kPrompt), HasSubstr("Chat layout: lines."));
        a.line("layout sideways");
        EXPECT_THAT(a.expect(kPrompt), HasSubstr("Use: layout, layout split or layout lines"));
        chooselayout(a, true);
        a.line("quit");
        EXPECT_TRUE(a.closed());
    }
    // The next call remembers it; a screen too low is told at the start of
    // a chat, which is then in lines.
    TelnetCaller a(host.port(), CallerOptions{.width = 80, .height = 10});
    a.logon("Alice");
    a.line("layout");
    EXPECT_THAT(a.expect(kPrompt), HasSubstr("Chat layout: split."));
    TelnetCaller b(host.port());
    b.logon("Bob", false);
    a.expect("Bob has logged on");
    a.expect(kPrompt);
    b.line("layout split");
    EXPECT_THAT(b.expect(kPrompt), HasSubstr("takes ANSI screen codes, which your terminal does not"));
    enterdoors(b, a);
    a.line("Bob");
    a.expect("Waiting for ready signal from Bob.\r\n");
    b.line("Alice");
    EXPECT_EQ(a.expect("this chat is in lines.\r\n"),
              kBobReady + kMagenta + "The split screen takes 12 rows, your screen has 10: this chat is in lines.\r\n");
    EXPECT_THAT(b.expect("this chat is in lines.\r\n"),
                HasSubstr(kAliceReady + "The split screen takes ANSI colours: this chat is in lines.\r\n"));
    waitchat(host, 0);
    waitchat(host, 1);
    a.keys("in lines");
    b.expect("in lines");
    a.expect("in lines");
}

// --- the end of a split chat

TEST(ChatLayouts, TheEndOfASplitChatLeavesTheWholeScreenToThePrompt)
{
    LayoutChat t({.a = {80, 24}, .b = {80, 24}});
    waitdividers(t.va, t.vb, 24);
    t.a.keys("so long\r");
    ASSERT_TRUE(t.vb.shows([](const Screen& s) { return holds(upper(s, 24), "so long"); }));
    t.a.keys("\x1b");
    t.a.expect("Bye from chat.cfg!\r\n");
    t.a.expect(kPrompt);
    t.b.expect("User left chat!\r\n");
    t.b.expect(kPrompt);
    for (View* v : {&t.va, &t.vb}) {
        const auto s = v->screen();
        const std::string said = v == &t.va ? "Bye from chat.cfg!" : "User left chat!";
        // The end's text whole on its own line, below the chat, the prompt after it.
        std::vector<std::string> all = rows(*s, 0, 24);
        const auto at = std::find(all.begin(), all.end(), said);
        ASSERT_NE(at, all.end()) << joined(all);
        EXPECT_GT(at - all.begin(), dividerrow(24));
    }
    // The whole screen scrolls again: lines at the prompt push the divider up.
    t.a.line("who");
    t.a.expect(kPrompt);
    t.a.line("help");
    t.a.expect(kPrompt);
    const auto s = t.va.screen();
    int divider = -1;
    for (int r = 0; r < 24; ++r)
        if (s->row(r).find("Bob") != std::string::npos && s->row(r).find("Alice") != std::string::npos &&
            s->row(r).find("\xc4") != std::string::npos)
            divider = r;
    EXPECT_LT(divider, dividerrow(24)) << joined(rows(*s, 0, 24));
    EXPECT_EQ(s->cursorrow(), 23);
}

}  // namespace
}  // namespace chattest

namespace chattest {
namespace {

// Hang-up and shutdown end a split chat too: the screen is given back whole
// before the host's last words.
TEST(ChatLayouts, AHangUpOrAShutdownGivesTheSplitScreenBack)
{
    {
        LayoutChat t({.a = {80, 24}, .b = {80, 24}});
        waitdividers(t.va, t.vb, 24);
        t.b.keys("hi\r");
        ASSERT_TRUE(t.va.shows([](const Screen& s) { return holds(upper(s, 24), "hi"); }));
        t.b.hangup();
        t.a.expect("User hung up!\r\n");
        t.a.expect(kPrompt);
        const std::string& d = t.a.data();
        const auto back = d.rfind("\x1b[r\x1b[24;1H\r\n");
        ASSERT_NE(back, std::string::npos) << d;
        EXPECT_LT(back, d.find("User hung up!"));
    }
    LayoutChat t({.a = {80, 24}, .b = {80, 24}});
    ASSERT_TRUE(t.va.shows([](const Screen& s) { return s.row(dividerrow(24)).find("Bob above") != std::string::npos; }));
    EXPECT_EQ(t.host.stop(), 0);
    // The host ends the calls at once: it gives the screens back itself.
    for (TelnetCaller* c : {&t.a, &t.b}) {
        EXPECT_TRUE(c->closed());
        const std::string tail = after(*c, "below");
        EXPECT_THAT(tail, HasSubstr("\x1b" "7\x1b[r\x1b" "8\r\nThe host is shutting down. Goodbye.")) << tail;
    }
}

}  // namespace
}  // namespace chattest
