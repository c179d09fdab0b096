// A browser caller end to end: the real host with --web, headless Chromium
// driven over the DevTools protocol (tests/e2e/browser_driver.mjs), and a
// telnet caller. The page loads with nothing from outside the host, the web
// caller registers, logs on, chats with the telnet caller key by key both
// ways, ESC ends the chat, and closing the tab frees the node; a resized
// window tells the host its size, and the page says when a call ends and
// calls again. A screenshot of the chat is kept in the build folder
// (test-artefacts/).
#include "tests/e2e/e2e.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/e2e/browser.h"
#include "tests/e2e/chat_support.h"
#include "tests/e2e/test_cert.h"

#include <signal.h>
#include <stdlib.h>

namespace chattest {
namespace {

using webtest::Browser;
using webtest::weblogon;

// Whether the user base holds a terminal record for `name` (read from outside
// the host, as a sysop's tool would).
bool terminalkept(const std::filesystem::path& datadir, const std::string& name)
{
    sqlite3* db = nullptr;
    bool kept = false;
    if (sqlite3_open_v2((datadir / "users.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM terminals t JOIN users u ON t.number = u.number WHERE u.name = ?1",
                               -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            kept = sqlite3_step(q) == SQLITE_ROW;
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return kept;
}

// The answer of the driver's "rows": a JSON array of strings, the rows.
std::vector<std::string> jsonrows(const std::string& json)
{
    std::vector<std::string> rows;
    std::size_t i = 0;
    while ((i = json.find('"', i)) != std::string::npos) {
        std::string row;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] != '\\' || i + 1 >= json.size()) {
                row += json[i];
                continue;
            }
            const char e = json[++i];
            if (e == 'u' && i + 4 < json.size()) {
                const unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
                i += 4;
                row += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                row += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
        }
        // Blanks at the end dropped: erased cells hold blanks the page keeps.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        ++i;
    }
    return rows;
}

// The row that holds `text`, -1 for none.
int rowof(const std::vector<std::string>& rows, const std::string& text)
{
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].find(text) != std::string::npos) return static_cast<int>(r);
    return -1;
}

// The split screen's divider: the row with both names on the line (U+2500).
int dividerof(const std::vector<std::string>& rows)
{
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].find("Alice") != std::string::npos && rows[r].find("Webby") != std::string::npos &&
            rows[r].find("\xe2\x94\x80") != std::string::npos)
            return static_cast<int>(r);
    return -1;
}

class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!Browser::available(why)) GTEST_SKIP() << "no browser to test the page with: " << why;
    }
};

TEST_F(WebBrowser, AWebCallerRegistersAndChatsWithATelnetCaller)
{
    HostProcess host(HostOptions{.nodes = 3, .web = true});
    const std::string url = "http://127.0.0.1:" + std::to_string(host.webport()) + "/";
    TelnetCaller alice(host.port());
    alice.logon("Alice");

    Browser web;
    web.run("open", url);
    // A new caller registers on node 1.
    weblogon(web, "Webby");
    alice.expect("Webby has logged on to node 1.");
    alice.expect(kPrompt);
    // The bytes of the lines layout, looked at below: chosen, as the page's
    // screen would have the split screen by default.
    web.run("type", "layout lines\r");
    web.run("expect", std::string(kPrompt));

    // They meet in the chat door: Alice waits, Webby names her.
    enterdoor(alice);
    web.run("type", "chat\r");
    web.run("expect", kQuestion);
    web.run("type", "n");
    web.run("expect", kChoose);
    web.run("type", "Alice\r");
    web.run("expect", "Waiting for ready signal from Alice.");
    alice.line("Webby");
    web.run("expect", "Alice is ready! - ESC aborts");
    alice.expect("Webby is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);

    // Keys both ways, each in its writer's colour, and on the page's screen.
    web.run("type", "Hello Alice, I am calling from a browser tab.");
    expectcoloured(alice, "Hello Alice, I am calling from a browser tab.", kCyan, kMagenta);
    web.run("type", "\r");
    alice.keys("Hi Webby! No telnet client needed, then?");
    web.run("expect", coloured("Hi Webby! No telnet client needed, then?", kMagenta, kCyan));
    alice.keys("\r");
    web.run("type", "None at all: \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x96\x88\xe2\x96\x93\xe2\x96\x92\xe2\x96\x91");
    web.run("screen", "None at all:");
    web.run("screen", "Hi Webby! No telnet client needed, then?");
    std::filesystem::create_directories(ORVANE_ARTEFACT_DIR);
    web.run("shot", ORVANE_ARTEFACT_DIR "/web_chat.png");

    // ESC on the page ends the chat for both; both are back at the prompt.
    web.run("type", "\x1b");
    web.run("expect", std::string(kPrompt));
    alice.expect(kPrompt);

    // Nothing came from anywhere but the host.
    EXPECT_EQ(web.run("foreign", ""), "[]");

    // Closing the tab hangs up, as the log says: node 1 is free for the next caller.
    web.run("closetab", "");
    EXPECT_TRUE(host.waitlog("node 1: logoff Webby from")) << host.log();
    EXPECT_THAT(host.log(), ::testing::ContainsRegex("node 1: logoff Webby from [0-9.:]+ after [0-9:]+ \\(hung up\\)"))
        << host.log();
    // The web caller's terminal (UTF-8 by its transport) was remembered too.
    EXPECT_TRUE(terminalkept(host.datadir(), "Webby"));
    EXPECT_THAT(host.log(), Not(HasSubstr("is not kept"))) << host.log();
    TelnetCaller next(host.port());
    next.expect("node 1.", 10s);
    // The sysop's list shows it as any caller's: UTF-8, as the page showed it.
    const auto [status, list] =
        testsupport::runorvane({"--data", host.datadir().string(), "--list-users"});
    EXPECT_EQ(status, 0) << list;
    EXPECT_THAT(list, ::testing::ContainsRegex("Webby +[^\n]* UTF-8\n")) << list;
}

// A browser caller who chose the split screen chats with a telnet caller in
// lines: Alice's text above the divider, the page's own below; the page's
// window is resized mid-chat and the split screen is drawn again at the new
// size, where the next lines wrap.
TEST_F(WebBrowser, ASplitChatInThePageFollowsAResizeOfTheWindow)
{
    HostProcess host(HostOptions{.nodes = 3, .web = true});
    TelnetCaller alice(host.port());
    alice.logon("Alice");
    Browser web;
    web.run("open", "http://127.0.0.1:" + std::to_string(host.webport()) + "/");
    weblogon(web, "Webby");
    alice.expect("Webby has logged on to node 1.");
    alice.expect(kPrompt);
    web.run("type", "layout split\r");
    web.run("expect", "Chat layout: split.");
    web.run("expect", std::string(kPrompt));

    enterdoor(alice);
    web.run("type", "chat\r");
    web.run("expect", kQuestion);
    web.run("type", "n");
    web.run("expect", kChoose);
    web.run("type", "Alice\r");
    web.run("expect", "Waiting for ready signal from Alice.");
    alice.line("Webby");
    alice.expect("Webby is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);
    // The page's door draws its screen at its start, clearing it: Alice
    // types once it stands.
    web.run("rows", " below ");

    // A few lines each way first (for the picture), then the two looked at.
    for (const auto& [hers, his] : {std::pair<std::string, std::string>{"Hi Webby! Split screen, then?",
                                                                          "Yes: your lines up there, mine down here."},
                                    {"And you type in the middle of my sentence", "without our words mixing."}}) {
        alice.keys(hers + "\r");
        web.run("rows", hers);
        web.run("type", his + "\r");
        expectcoloured(alice, his, kCyan, kMagenta);
    }
    const std::string mine = "Hello Alice, my words stay below the line.";
    const std::string theirs = "Hi Webby, mine scroll above it.";
    web.run("type", mine + "\r");
    expectcoloured(alice, mine, kCyan, kMagenta);
    alice.keys(theirs + "\r");
    web.run("rows", theirs);
    std::vector<std::string> rows = jsonrows(web.run("rows", mine));
    const int divider = dividerof(rows);
    ASSERT_GT(divider, 0) << web.run("screen", "");
    EXPECT_LT(rowof(rows, theirs), divider);
    EXPECT_GT(rowof(rows, mine), divider);
    EXPECT_EQ(rowof(rows, "is ready!"), -1) << "the split screen is drawn on a clear screen";
    std::filesystem::create_directories(ORVANE_ARTEFACT_DIR);
    web.run("shot", ORVANE_ARTEFACT_DIR "/web_split_chat.png");

    // A smaller window: drawn again, the divider in the middle of the new
    // height, with what was said on each side of it.
    const std::string resize = web.run("resize", "640x420");
    int cols = 0, height = 0;
    ASSERT_EQ(std::sscanf(resize.c_str(), "\"resize %d %d\"", &cols, &height), 2) << resize;
    ASSERT_GE(height, 12);
    web.run("rows", "\xe2\x94\x80");
    web.run("rows", mine);
    rows = jsonrows(web.run("rows", theirs));
    EXPECT_EQ(dividerof(rows), height / 2 - 1);
    EXPECT_LT(rowof(rows, theirs), height / 2 - 1);
    EXPECT_GT(rowof(rows, mine), height / 2 - 1);
    std::string long_;
    for (int i = 1; long_.size() < static_cast<std::size_t>(cols) * 2; ++i) long_ += "word" + std::to_string(i) + " ";
    long_ += "end";
    alice.keys(long_ + "\r");
    rows = jsonrows(web.run("rows", " end"));
    ASSERT_EQ(static_cast<int>(rows.size()), height);
    EXPECT_EQ(dividerof(rows), height / 2 - 1);
    std::string above;
    for (int r = 0; r < height / 2 - 1; ++r) {
        EXPECT_LT(rows[r].size(), static_cast<std::size_t>(cols)) << rows[r];
        if (!rows[r].empty()) above += (above.empty() ? "" : " ") + rows[r];
    }
    EXPECT_TRUE(above.ends_with(long_) && above.find(theirs) != std::string::npos) << above << "\nAlice's text wraps at the page's new width, each word once";
    web.run("type", "short");
    rows = jsonrows(web.run("rows", "short"));
    EXPECT_GT(rowof(rows, "short"), height / 2 - 1);

    // ESC ends it; the page is back at the prompt, on a usable screen.
    web.run("type", "\x1b");
    web.run("expect", std::string(kPrompt));
    alice.expect("User left chat!\r\n");
    web.run("type", "who\r");
    rows = jsonrows(web.run("rows", "Doing"));
    EXPECT_LT(dividerof(rows), height / 2 - 1) << "the whole screen scrolls again";
}

// The page on a phone: under the terminal the keys a phone's keyboard lacks,
// each large enough for a finger and named for a screen reader; the
// terminal in screen reader mode, as the phone asks for reduced motion, with
// a switch that turns it off and on; and the page's Esc ends a chat.
TEST_F(WebBrowser, OnAPhoneThePagesOwnKeysAnswerTheBoardAndItsEscEndsAChat)
{
    HostProcess host(HostOptions{.nodes = 3, .web = true});
    TelnetCaller alice(host.port());
    alice.logon("Alice");
    Browser web;
    web.run("openphone", "http://127.0.0.1:" + std::to_string(host.webport()) + "/");
    weblogon(web, "Webby");
    alice.expect("Webby has logged on to node 1.");
    alice.expect(kPrompt);

    std::vector<std::string> labels;
    for (const std::string& control : jsonrows(web.run("controls", ""))) {
        const auto space = control.rfind(' ');
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(control.c_str() + space + 1, "%dx%d", &width, &height), 2) << control;
        EXPECT_GE(width, 44) << control;
        EXPECT_GE(height, 44) << control;
        labels.push_back(control.substr(0, space));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Escape", "Enter", "Backspace", "y, yes", "n, no", "Screen reader mode"}));
    EXPECT_EQ(web.run("reader", ""), "true");
    web.run("tap", "Screen reader mode");
    EXPECT_EQ(web.run("reader", ""), "false");
    web.run("tap", "Screen reader mode");
    EXPECT_EQ(web.run("reader", ""), "true");

    // Into the chat with the page's own keys where the board asks for them.
    enterdoor(alice);
    web.run("type", "chat");
    web.run("tap", "Enter");
    web.run("expect", kQuestion);
    web.run("tap", "n, no");
    web.run("expect", kChoose);
    web.run("type", "Alice");
    web.run("tap", "Enter");
    web.run("expect", "Waiting for ready signal from Alice.");
    alice.line("Webby");
    alice.expect("Webby is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);
    web.run("type", "hi!");
    expectcoloured(alice, "hi!", kCyan, kMagenta);
    // A character no key press makes comes as the text area's input alone,
    // as a phone's keyboard sends it: it is sent in reader mode too.
    web.run("type", "\xc3\xa9");
    EXPECT_GE(alice.expectany({"\x82", "\xc3\xa9"}), 0) << alice.rest();
    web.run("tap", "Backspace");
    alice.expect("\b \b");
    web.run("tap", "Escape");
    web.run("expect", std::string(kPrompt));
    alice.expect("User left chat!\r\n");
    alice.expect(kPrompt);
}

TEST_F(WebBrowser, ResizeQuitCallAgainAndShutdownAsThePageShowsThem)
{
    HostProcess host(HostOptions{.nodes = 2, .web = true});
    Browser web;
    web.run("open", "http://127.0.0.1:" + std::to_string(host.webport()) + "/");
    weblogon(web, "Webby");
    // A narrower window: the page tells the host its new size.
    std::string resize = web.run("resize", "600x400");
    int cols = 0, rows = 0;
    ASSERT_EQ(std::sscanf(resize.c_str(), "\"resize %d %d\"", &cols, &rows), 2) << resize;
    EXPECT_GT(cols, 20);
    EXPECT_LT(cols, 80);
    web.run("type", "quit\r");
    EXPECT_EQ(web.run("ended", ""), "\"The call has ended.\"");
    web.run("again", "");
    web.run("expect", "Name: ");
    EXPECT_TRUE(host.waitlog("node 0: connect from", 5s, 2)) << host.log();
    // The host shuts down: the page hears it and says so.
    EXPECT_EQ(host.stop(), 0);
    web.run("screen", "shutting down");
    EXPECT_EQ(web.run("ended", ""), "\"The call has ended.\"");
}

// The page over HTTPS and its call over wss: on the same port, in Chromium
// that trusts the test's own certificate by its key (and nothing else it
// cannot check). A renewed certificate on SIGHUP: the call in progress goes
// on, and the next connection gets the new one.
TEST_F(WebBrowser, ThePageAndItsCallOverTlsAndARenewalOnSighupLeavesTheCallGoingOn)
{
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command to make a certificate";
    char d[] = "/tmp/orvane-tls-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    const std::filesystem::path dir = d;
    auto a = tlstest::makecert(dir, "a", "orvane-test-a");
    auto b = tlstest::makecert(dir, "b", "orvane-test-b");
    const auto cert = dir / "cert.pem", key = dir / "key.pem";
    std::filesystem::copy_file(a.cert, cert);
    std::filesystem::copy_file(a.key, key);
    {
        HostProcess host(HostOptions{.nodes = 2, .extra = {"--web-cert", cert.string(), "--web-key", key.string()},
                                     .web = true});
        TelnetCaller alice(host.port());
        alice.logon("Alice");
        Browser web({"ORVANE_BROWSER_SPKI=" + a.spki});
        web.run("open", "https://127.0.0.1:" + std::to_string(host.webport()) + "/");
        weblogon(web, "Webby");
        alice.expect("Webby has logged on to node 1.");
        EXPECT_TRUE(host.waitlog("web: call from")) << host.log();
        EXPECT_EQ(web.run("foreign", ""), "[]");

        std::filesystem::copy_file(b.cert, cert, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(b.key, key, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
        EXPECT_TRUE(host.waitlog("web: certificate read again (SIGHUP): /CN=orvane-test-b")) << host.log();
        EXPECT_EQ(tlstest::visit(host.webport(), tlstest::TlsClient{}).subject, "orvane-test-b");
        // The call began with the old certificate and goes on.
        web.run("type", "who\r");
        web.run("expect", "Webby");
        web.run("expect", std::string(kPrompt));
        web.run("type", "quit\r");
        EXPECT_TRUE(host.waitlog("node 1: logoff Webby from")) << host.log();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace chattest
