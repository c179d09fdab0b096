// The host's callers end to end: logon and its refusals, who, quit, a full host.
#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include <cstdio>

// Starts orvane as a child process and checks it from outside: what callers read over telnet, what
// the log holds, what a terminal shows and which status it exits with. The caller tests start a
// HostProcess, connect TelnetCallers to its port and take turns sending and expecting, so an
// expect or waitlog also marks that the host has got that far before the next step. The
// command-line tests do without HostProcess: runorvane collects the output of a run that ends by
// itself, and the terminal test spawns the program on a pseudo-terminal and stops it with a
// signal. Temporary directories are removed only after the host using them has ended.
extern char** environ;

namespace {

class HostLogon : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so node numbers start again at 0 and
    // no caller is left from an earlier test. FifthCallerOfFourNodesIsTurnedAway depends on the
    // four nodes set here.
    HostProcess host{HostOptions{.nodes = 4}};
};

TEST_F(HostLogon, NameAnsiPromptWhoQuit)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("who");
    std::string who = a.expect(testsupport::kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
    EXPECT_THAT(who, HasSubstr("Main menu")) << who;
    a.line("quit");
    a.expect("Goodbye");
    EXPECT_TRUE(a.closed());
    // The caller can see its connection close before the host is done with the visit. Waiting for
    // the logoff line puts that first; without it the next caller could be given node 1.
    EXPECT_TRUE(host.waitlog("node 0: logoff Alice"));
    // The node is free again: the next caller gets node 0.
    TelnetCaller b(host.port());
    b.expect("node 0.");
}

struct BadName {
    const char* what;
    // A std::string, since the cases hold control bytes and a byte above 7Fh.
    std::string typed;
};
// GoogleTest finds this function by the parameter's type when it describes a case. It prints the
// label, because the typed bytes could garble a terminal.
void PrintTo(const BadName& b, std::ostream* os) { *os << b.what; }

// HostLogon is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HostLogonRefusal : public HostLogon, public ::testing::WithParamInterface<BadName> {};

TEST_P(HostLogonRefusal, ClearMessageAndTheQuestionAgain)
{
    TelnetCaller online(host.port());
    online.logon("Alice");
    TelnetCaller b(host.port());
    b.expect("Name: ");
    b.line(GetParam().typed);
    // Either refusal text will do. What matters is that the name is asked again on the same
    // connection and that a good name then gets past it.
    b.expectany({"printable", "online already"});
    b.expect("Name: ");
    b.line("Bob");
    b.credentials();
    b.expect("ANSI");
}

// The 32 characters of "too long" are one more than the 31 that LongestNameIsTaken logs on with;
// move both if the limit changes.
INSTANTIATE_TEST_SUITE_P(Names, HostLogonRefusal,
                         ::testing::Values(BadName{"empty", ""}, BadName{"blank", "   "},
                                           BadName{"too long", std::string(32, 'x')},
                                           BadName{"control bytes only", "\x01\x02"},
                                           BadName{"byte FFh", "Al\xFFice"}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             // Test names may hold letters, digits and underscores, so "byte FFh"
                             // becomes "byte_FFh". Labels must stay distinct after this
                             // replacement. The cast is needed because isalnum is undefined for
                             // negative char values.
                             for (auto& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(HostLogon, LongestNameIsTaken)
{
    TelnetCaller a(host.port());
    // The longest name that fits must be accepted and also come back whole in the who list, not
    // shortened.
    a.logon(std::string(31, 'n'));
    a.line("who");
    EXPECT_THAT(a.expect(testsupport::kPrompt), HasSubstr(std::string(31, 'n')));
}

// The host's yes/no questions take one key, as the door's do: another key
// is answered once with how to answer (keys typed ahead after it say
// nothing more), and the Enter typed behind y or n goes with the key.
TEST_F(HostLogon, AnsiQuestionTakesOneKeyAndRefusesOtherKeys)
{
    TelnetCaller a(host.port());
    a.expect("Name: ");
    a.line("Carol");
    a.credentials();
    a.expect("(Y/n, one key) ");
    // None of these four keys is y, n or Enter, so all of them are wrong answers, yet the hint may
    // come just once; the last check of this test looks for a second one.
    a.keys("maze");
    a.expect("Please press y or n (Enter is y).");
    a.expect("(Y/n, one key) ");
    a.line("n");  // n and Enter: the Enter goes with the answer
    a.expect("No\r\n");
    a.expect(testsupport::kPrompt);
    // Collects what still arrives behind the first prompt. Had the Enter after n been kept, it
    // would have counted as an empty command and brought up another "Main> ".
    std::string after = a.beforemarker();
    EXPECT_THAT(after, Not(HasSubstr("Main> "))) << "the Enter behind the key answered nothing: " << after;
    EXPECT_THAT(a.rest(), Not(HasSubstr("Please press"))) << a.rest();
}

TEST_F(HostLogon, UnknownCommandGetsHintAndHelpListsCommands)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    a.line("dance");
    std::string hint = a.expect(testsupport::kPrompt);
    EXPECT_THAT(hint, HasSubstr("Unknown command 'dance'. Type help")) << hint;
    a.line("help");
    std::string help = a.expect(testsupport::kPrompt);
    for (const char* c : {"chat", "who", "quit", "page", "send", "hide", "help"})
        EXPECT_THAT(help, HasSubstr(c)) << c;
}

TEST_F(HostLogon, FifthCallerOfFourNodesIsTurnedAway)
{
    // The vector keeps the four connections open until the test ends; a caller destroyed early
    // would free its node. Waiting for the greeting before the next connect fixes the order, so
    // caller i gets node i.
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        callers.back()->expect("node " + std::to_string(i) + ".");
    }
    TelnetCaller fifth(host.port());
    fifth.expect("All nodes are busy.");
    EXPECT_TRUE(fifth.closed());
}

TEST_F(HostLogon, LineEditorBackspaceBoundAndControlBytes)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    // Backspace removes, control bytes are not taken, 199 characters at most.
    a.keys("whx\b");
    // The first keys leave "wh" once the backspace has taken the x. 7Fh then erases the h too,
    // "ho" completes "who", and the bytes 01h and 02h must be dropped or the command would be
    // unknown.
    a.keys("\x7fho\x01\x02");
    a.keys("\r\n");
    std::string who = a.expect(testsupport::kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
    // 51 characters over the limit of 199. The surplus must be discarded, not end the line or
    // start a new one: the answer may show 199 z in a row but not 200.
    a.keys(std::string(250, 'z'));
    a.keys("\r");
    std::string hint = a.expect(testsupport::kPrompt);
    EXPECT_THAT(hint, Not(HasSubstr(std::string(200, 'z'))));
    EXPECT_THAT(hint, HasSubstr(std::string(199, 'z')));
    // CR NUL is one Enter as well.
    a.raw(std::string("who\r\0", 5));
    EXPECT_THAT(a.expect(testsupport::kPrompt), HasSubstr("Alice"));
    a.line("hide 0");  // a second Enter would have shown a prompt before this answer
    std::string next = a.expect(testsupport::kPrompt);
    EXPECT_THAT(next, HasSubstr("hide 0\r\nYou are now listed")) << "one Enter, one prompt: " << next;
}

// Every line starts with the local date and time and its offset from UTC; a
// visit is one connect, one logon and one logoff line that name the user and
// the address, the logoff with the visit's length and why it ended. Neither
// the password nor a typed line ever reaches the log.
TEST_F(HostLogon, TheLogDatesEveryLineAndNamesTheVisit)
{
    {
        // The inner block ends the caller before the log is examined.
        TelnetCaller a(host.port());
        a.logon("Alice");
        // Sends to the caller's own node, so the typed text passes through the host's message path
        // and could leak into the log there.
        a.line("send 0 a typed secret");
        a.expect(kPrompt);
        a.line("quit");
        a.expect("Goodbye");
    }
    ASSERT_TRUE(host.waitlog("node 0: logoff Alice")) << host.log();
    // The log is read after the host has ended, so that lines written during shutdown are checked
    // for their time stamp too.
    host.stop();
    const std::string log = host.log();
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d .+)");
    const std::regex connect(R"(.* node 0: connect from 127\.0\.0\.1:(\d+))");
    const std::regex logon(R"(.* node 0: logon Alice from 127\.0\.0\.1:(\d+))");
    // The pattern allows for a visit of less than a minute, and the reason in brackets must be the
    // caller's own quit.
    const std::regex logoff(R"(.* node 0: logoff Alice from 127\.0\.0\.1:(\d+) after 0:00:\d\d \(quit\))");
    std::istringstream lines(log);
    std::string line;
    // Keyed by "connect", "logon" and "logoff", with the client port captured from each matching
    // line.
    std::map<std::string, std::vector<std::string>> ports;  // what each kind of line named
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
        std::smatch m;
        if (std::regex_match(line, m, connect)) ports["connect"].push_back(m[1]);
        if (std::regex_match(line, m, logon)) ports["logon"].push_back(m[1]);
        if (std::regex_match(line, m, logoff)) ports["logoff"].push_back(m[1]);
    }
    // Exactly one connect is required first, so that two empty lists cannot pass as equal below.
    // Comparing whole lists then demands one logon and one logoff as well, both with the connect's
    // port.
    ASSERT_EQ(ports["connect"].size(), 1u) << log;
    EXPECT_EQ(ports["logon"], ports["connect"]) << log;
    EXPECT_EQ(ports["logoff"], ports["connect"]) << log;
    EXPECT_THAT(log, Not(HasSubstr(testsupport::kDefaultPassword))) << log;
    EXPECT_THAT(log, Not(HasSubstr("typed secret"))) << log;
}

std::string readfile(const std::filesystem::path& p)
{
    // A file that cannot be opened gives an empty string, which makes the checks for expected text
    // fail instead of passing unnoticed.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// --log writes every line to the file as well (appending to what is there);
// after logrotate moves the file, SIGHUP opens a new one under the name.
TEST(HostLogFile, AppendsAndIsReopenedOnSighup)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/orvane-logfile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path file = std::filesystem::path(dir) / "orvane.log";
    // The temporary stream closes at the end of this statement, so the old line is on disk before
    // the host opens the file.
    std::ofstream(file) << "an older line\n";
    {
        HostProcess host({.nodes = 1, .extra = {"--log=" + file.string()}});
        {
            // Leaving this block drops Alice's connection, and that brings the logoff line waited
            // for next.
            TelnetCaller a(host.port());
            a.logon("Alice");
        }
        ASSERT_TRUE(host.waitlog("node 0: logoff Alice"));
        // Renaming does not affect a descriptor that is already open: the host goes on writing to
        // the moved file until the signal makes it open the old name again.
        std::filesystem::rename(file, file.string() + ".1");
        ::kill(host.pid(), SIGHUP);
        // Bob must not connect before the reopening is logged, or his lines could land in the
        // moved file, where the test forbids them.
        ASSERT_TRUE(host.waitlog("log file reopened")) << host.log();
        TelnetCaller b(host.port());
        b.logon("Bob");
        ASSERT_TRUE(host.waitlog("node 0: logon Bob"));
        host.stop();
        const std::string old = readfile(file.string() + ".1");
        EXPECT_TRUE(old.starts_with("an older line\n")) << old;
        EXPECT_THAT(old, HasSubstr("node 0: logoff Alice")) << old;
        EXPECT_THAT(old, Not(HasSubstr("Bob"))) << old;
        const std::string now = readfile(file);
        EXPECT_THAT(now, HasSubstr("log file reopened")) << now;
        EXPECT_THAT(now, HasSubstr("node 0: logon Bob")) << now;
        // Standard error has had it all.
        EXPECT_THAT(host.log(), HasSubstr("node 0: logoff Alice"));
        EXPECT_THAT(host.log(), HasSubstr("node 0: logon Bob"));
    }
    std::filesystem::remove_all(dir);
}

TEST_F(HostLogon, OptionsAndSignals)
{
    TelnetCaller a(host.port());
    a.logon("Alice");
    // Stopped with a caller still logged on, the host must exit with status 0 and still say
    // Goodbye before it closes the connection.
    EXPECT_EQ(host.stop(), 0);
    a.expect("Goodbye");
    EXPECT_TRUE(a.closed());
    std::string log = host.log();
    EXPECT_THAT(log, HasSubstr("node 0: connect from")) << log;
    EXPECT_THAT(log, HasSubstr("node 0: logon Alice")) << log;
}

}  // namespace

namespace {

TEST(HostConnection, ACallerWhoDoesNotReadIsCutOff)
{
    HostProcess host({.nodes = 2});
    // A small receive buffer fills quickly, so the host's output backs up after little traffic.
    TelnetCaller a(host.port(), CallerOptions{.receivebuffer = 4096});
    a.logon("Alice");
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "who\r\n";
    // A round sends 2000 commands of 5 bytes, 10,000 bytes, and reads no answer. The short waitlog
    // serves as a poll between rounds, and the loop ends once the cut-off is logged or after 100
    // rounds.
    for (int i = 0; i < 100 && !host.waitlog("cut off: output not read", 10ms); ++i) a.raw(many);
    EXPECT_TRUE(host.waitlog("(cut off: output not read)", 10s)) << host.log();
    EXPECT_THAT(host.log(), HasSubstr("node 0: logoff Alice")) << host.log();
    TelnetCaller b(host.port());
    b.expect("node 0.");  // the node is free again
}

TEST(HostConnection, AnOverflowingSubnegotiationIsDroppedAndTheCallerStays)
{
    HostProcess host({.nodes = 2});
    TelnetCaller a(host.port());
    a.logon("Alice");
    // A telnet subnegotiation, from IAC SB to IAC SE, with 70,000 bytes in between. The host must
    // still find its end after dropping the contents, or the who that follows would be swallowed
    // as part of it.
    a.raw(std::string("\xFF\xFA\x18", 3) + std::string(70000, 'x') + std::string("\xFF\xF0", 2));
    a.line("who");
    std::string who = a.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
}

// Warned a minute before the limit, hung up at it; another caller's keys
// and texts do not count as this one's. The board's time is moved on.
TEST(HostConnection, IdleCallerAtThePromptIsHungUp)
{
    HostProcess host({.nodes = 2, .extra = {"--idle-timeout", "300"}, .movabletime = true});
    TelnetCaller a(host.port());
    a.logon("Alice");
    ASSERT_TRUE(host.advance(240s));
    a.expect("Still there? Without a key you will be hung up in 60 seconds.");
    ASSERT_TRUE(host.advance(50s));
    {
        // Still on at 290 s: who lists her.
        TelnetCaller b(host.port());
        b.logon("Bob");
        b.line("who");
        const std::string who = b.expect("   1  Bob");
        EXPECT_THAT(who, HasSubstr("   0  Alice")) << who;
        b.line("send 0 hello");
        b.expect("Message sent to node 0.");
        a.expect("Message from Bob on node 1: hello");
        b.line("quit");
        EXPECT_TRUE(b.closed());
    }
    ASSERT_TRUE(host.advance(10s));
    a.expect("Idle too long. Goodbye.");
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(host.waitlog("(idle time-out)")) << host.log();
    EXPECT_THAT(host.log(), HasSubstr("node 0: logoff Alice")) << host.log();
}

TEST(HostConnection, NawsZeroMeansEighty)
{
    // Checked through the door that shows the own width.
    HostProcess host({.nodes = 1, .door = "crashdoor", .chatcfg = false,
                      .doorfiles = {{"crashdoor.mode", "width\n"}}});
    TelnetCaller a(host.port(), CallerOptions{.width = 120});
    a.logon("Alice");
    // A window size report of width 0 and height 24 (18h). The explicit length 9 is needed because
    // the zero bytes would otherwise end the string. The caller was set up with width 120, so an
    // answer of 80 shows that the zero was acted on, not ignored.
    a.raw(std::string("\xFF\xFA\x1F\x00\x00\x00\x18\xFF\xF0", 9));
    a.line("chat");
    a.expect("width=80\r\n");
}

struct BadLine {
    std::vector<std::string> args;
    int status;
    // Without the leading "orvane: " and the final newline, which the test adds.
    std::string says;
};
void PrintTo(const BadLine& b, std::ostream* os)
{
    for (auto& a : b.args) *os << a << ' ';
}

using testsupport::runorvane;

// Status 2 for a command line that does not parse, 1 for one the host cannot
// start with; either way one line that names what is wrong and the value.
class HostCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(HostCommandLine, BadOptionsExitWithOneClearLine)
{
    auto [status, out] = runorvane(GetParam().args);
    EXPECT_EQ(status, GetParam().status) << out;
    // Compares the whole output, so a log line before the message or a usage text after it fails
    // the case too.
    EXPECT_EQ(out, "orvane: " + GetParam().says + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostCommandLine,
    ::testing::Values(BadLine{{"--nodes", "0"}, 2, "--nodes wants a number from 1 to 64, not '0'"},
                      BadLine{{"--nodes=4x"}, 2, "--nodes wants a number from 1 to 64, not '4x'"},
                      BadLine{{"--nodes"}, 2, "--nodes needs a value (N)"},
                      BadLine{{"--listen", "localhost:23"}, 2,
                              "--listen wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not 'localhost:23'"},
                      BadLine{{"--frobnicate"}, 2, "unknown option '--frobnicate' (orvane --help lists them)"},
                      BadLine{{"--version", "extra"}, 2,
                              "unexpected argument 'extra': orvane takes only options (orvane --help lists them)"},
                      BadLine{{"--door-dir", "/nonexistent/dir"}, 1, "--door-dir '/nonexistent/dir' is not a directory"},
                      BadLine{{"--door", "/nonexistent/door"}, 1,
                              "--door '/nonexistent/door' is not an executable program"},
                      BadLine{{"--door-dir=/", "--door=/bin/true", "--listen=127.0.0.1:0", "--data=/proc/orvane-x"}, 1,
                              "cannot create the data directory '/proc/orvane-x': No such file or directory"},
                      BadLine{{"--door-dir=/", "--door=/bin/true", "--listen=127.0.0.1:0", "--data=/proc/orvane-y",
                               "--log=/proc/orvane-x/log"},
                              1, "cannot open the log file '/proc/orvane-x/log': No such file or directory"},
                      BadLine{{"--web", "127.0.0.1"}, 2,
                              "--web wants ADDR:PORT with an IPv4 address and a port 0 to 65535, not '127.0.0.1'"},
                      BadLine{{"--web-origin", "ftp://bbs.example.org"}, 2,
                              "--web-origin wants an origin like https://host or http://host:port, or none, not "
                              "'ftp://bbs.example.org'"},
                      BadLine{{"--door-dir=/", "--door=/bin/true", "--web=127.0.0.1:0", "--web-dir=/nonexistent/dir"}, 1,
                              "the web page's folder /nonexistent/dir: No such file or directory"},
                      BadLine{{"--logon-timeout", "0"}, 2, "--logon-timeout wants seconds from 1 to 86400, not '0'"},
                      BadLine{{"--max-per-address=-1"}, 2, "--max-per-address wants a number from 0 to 1000, not '-1'"},
                      BadLine{{"--message-rate", "many"}, 2, "--message-rate wants a number from 0 to 1000, not 'many'"},
                      BadLine{{"--fail-delay-max", "600001"}, 2,
                              "--fail-delay-max wants milliseconds from 0 to 600000, not '600001'"}));

TEST(HostCommandLineInfo, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    auto [hstatus, help] = runorvane({"--help"});
    EXPECT_EQ(hstatus, 0);
    EXPECT_TRUE(help.starts_with("usage: orvane")) << help;
    auto [vstatus, version] = runorvane({"--version"});
    EXPECT_EQ(vstatus, 0);
    EXPECT_TRUE(version.starts_with("orvane ")) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
}

// At a terminal, where the log shows too, the host says how to connect and how
// to stop it instead of the "listening on" line for scripts.
TEST(HostCommandLineInfo, AtATerminalItSaysHowToConnectAndHowToStop)
{
    // The child gets the slave side as its terminal, and the test reads on the master side what a
    // person would see there.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char data[] = "/tmp/orvane-tty-XXXXXX";
    ASSERT_NE(mkdtemp(data), nullptr);
    std::vector<std::string> args = {std::string(ORVANE_BIN_DIR) + "/orvane", "--listen=127.0.0.1:0", "--door-dir=/",
                                     "--door=/bin/true", "--data", data};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, slave, 1);
    posix_spawn_file_actions_adddup2(&fa, slave, 2);
    // The child must not hold the master side of its own terminal.
    posix_spawn_file_actions_addclose(&fa, master);
    pid_t pid = -1;
    // The ASSERT has to end the test on failure: pid would still be -1, and kill with -1 signals
    // every process the user may signal. The child gets the test's own environment.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(slave);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find("Ctrl-C stops it.") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // Waits 100 ms at most, so that the deadline is checked even when the host writes nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        // With the test's copy of the slave closed, a child that exits early makes this read fail,
        // which ends the loop before the deadline.
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so that it is gone before its data directory is removed.
    waitpid(pid, &status, 0);
    ::close(master);
    std::filesystem::remove_all(data);
    std::smatch where;
    // Port 0 let the kernel choose, so the real port is taken from the started line and must
    // appear again in the advice to callers. The line there ends in CR LF because the terminal
    // puts a CR before the newline.
    ASSERT_TRUE(std::regex_search(seen, where, std::regex(R"(started: telnet on 127\.0\.0\.1:(\d+))"))) << seen;
    EXPECT_THAT(seen, HasSubstr("Callers connect with: telnet 127.0.0.1 " + where[1].str() + "\r\n")) << seen;
    EXPECT_THAT(seen, HasSubstr("The board runs in the foreground; Ctrl-C stops it.")) << seen;
    EXPECT_THAT(seen, Not(HasSubstr("listening on"))) << seen;
}

// An address in use, for each listener: a failed start (1), one line that
// names the address the host tried, and no "started" in the log before it.
struct BusyListener {
    const char* option;
    std::string says;   // before the address
    std::string after;  // after it
};
void PrintTo(const BusyListener& b, std::ostream* os) { *os << b.option; }

class HostBusyPort : public ::testing::TestWithParam<BusyListener> {};

TEST_P(HostBusyPort, APortInUseIsAFailedStartNamedWithItsAddress)
{
    // Close-on-exec keeps orvane from inheriting this socket. It has to stay open until runorvane
    // returns, since it is what occupies the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    // The bind asked for port 0, so the port the kernel picked has to be read back before it can
    // be passed to orvane.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    char data[] = "/tmp/orvane-inuse-XXXXXX";
    ASSERT_NE(mkdtemp(data), nullptr);
    const std::string option = GetParam().option;
    std::vector<std::string> args = {"--door-dir=/", "--door=/bin/true", "--data", data, option + "=" + where};
    // When another listener is tested, telnet gets a free port of its own, so that the busy
    // address is the one thing that can fail. For --listen the option is already there.
    if (option != "--listen") args.push_back("--listen=127.0.0.1:0");
    auto [status, out] = runorvane(args);
    ::close(fd);
    std::filesystem::remove_all(data);
    EXPECT_EQ(status, 1) << out;
    // The last line (SSH has logged its host key before).
    EXPECT_TRUE(out.ends_with("\norvane: " + GetParam().says + where + GetParam().after + ": Address already in use\n") ||
                out == "orvane: " + GetParam().says + where + GetParam().after + ": Address already in use\n")
        << out;
    EXPECT_THAT(out, Not(HasSubstr("started"))) << out;
}

INSTANTIATE_TEST_SUITE_P(Listeners, HostBusyPort,
                         ::testing::Values(BusyListener{"--listen", "cannot listen on ", ""},
                                           BusyListener{"--web", "cannot listen on ", " (--web)"},
                                           BusyListener{"--ssh", "--ssh ", ""}),
                         [](const auto& info) { return std::string(info.param.option + 2); });

}  // namespace
