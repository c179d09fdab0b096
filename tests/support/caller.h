// End-to-end test support: a running `orvane` and telnet callers on it.
//
// Usage:
//
//   testsupport::HostProcess host({.nodes = 4});          // doors/chat, chat.cfg present
//   testsupport::TelnetCaller a(host.port(), {.width = 60});
//   a.logon("Alice");                                      // reaches the main prompt
//   a.line("chat");                                        // types "chat" and Enter
//   a.expect("(y/N)");                                     // waits (deadline) for bytes
//   a.keys("y");
//   std::string seen = a.expect("Initializing...\r");     // returns what came meanwhile
//   host.stop();                                           // SIGTERM, exit status back
//   EXPECT_THAT(host.log(), HasSubstr("door start"));
//
// HostProcess starts the real `orvane` from ORVANE_BIN_DIR on 127.0.0.1:0 as
// a child process, in a fresh temporary door directory (with or without a
// "chat.cfg", and with any further files a test asks for) and a temporary
// data directory, with --trace-ports (so that the log shows each hand-over
// of a port), reads the "listening on ADDR:PORT" line, and on stop or
// destruction ends it with SIGTERM. Its standard error is collected all the
// time (log()).
//
// TelnetCaller connects a real socket and answers the host's telnet
// negotiation as an ordinary client does, and the cursor position question as
// its terminal would (CallerOptions::terminal): DO/WILL for echo, SGA, binary, NAWS
// (with the given width, or WONT NAWS when `width` is 0), TTYPE when a
// terminal type is given; everything else refused. Received data is decoded
// (IAC IAC -> 255) into data(); expect() waits with a deadline, by poll(),
// never by sleeping. Each expect() continues after the text the previous one
// matched, so a test reads the screen in order.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "hostdriver/telnet_peer.h"
#include "hostdriver/terminal_answer.h"

namespace testsupport {

// The caller's terminal and telnet's client side are the host driver's.
using hostdriver::TelnetPeer;
using hostdriver::Terminal;
using hostdriver::TerminalAnswer;

using namespace std::chrono_literals;

inline constexpr std::string_view kPrompt = "> ";
inline constexpr const char* kDefaultPassword = "secret-pass";

struct HostOptions {
    int nodes = 4;
    std::string door = "chat";        // a program name under ORVANE_BIN_DIR, or an absolute path
    bool chatcfg = true;              // write a "chat.cfg" into the door directory
    std::string chatcfgtext = "Bye from chat.cfg!\nSee you, plain caller!\n";
    std::map<std::string, std::string> doorfiles;  // further files in the door directory
    std::vector<std::string> extra;   // further command-line options, e.g. {"--resignal", "2"}
    bool ssh = false;                 // also --ssh 127.0.0.1:0 (sshport())
    std::filesystem::path datadir;    // empty: a fresh temporary one (a test may reuse another host's)
    bool web = false;                 // also serve browser callers (--web 127.0.0.1:0): webport()
    uid_t runas = 0;                  // not 0: the host runs as this uid and gid (setpriv), its directories its own
    bool privatedoordir = false;      // the door directory of mode 0700, as mktemp -d makes it
    uid_t doorowner = 0;              // not 0: the door directory is this uid's (whom a root host runs doors as)
    bool movabletime = false;         // the test moves the board's time on (HostProcess::advance)
};

// A --door-data directory (mode 0755: the doors' user reaches its areas),
// removed at its end, each data area a host left mounted there unmounted
// first. Declared before the HostProcess, it outlives the host.
class DoorDataDir {
public:
    DoorDataDir();
    ~DoorDataDir();
    DoorDataDir(const DoorDataDir&) = delete;
    DoorDataDir& operator=(const DoorDataDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The mount points under it, by the host machine's mount table.
    std::vector<std::filesystem::path> mounted() const;

private:
    std::filesystem::path path_;
};

class HostProcess {
public:
    explicit HostProcess(HostOptions options = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t sshport() const { return sshport_; }
    // The web port with HostOptions::web (0 without).
    std::uint16_t webport() const { return webport_; }
    const std::filesystem::path& doordir() const { return doordir_; }
    const std::filesystem::path& datadir() const { return datadir_; }
    pid_t pid() const { return pid_; }

    // SIGTERM (or `signal`, to the host's process group when `group`), then
    // waits for the exit (SIGKILL after `grace`). Returns the exit status, or
    // 128 + signal when killed. Repeated calls return the first.
    int stop(std::chrono::milliseconds grace = 10s, int signal = SIGTERM, bool group = false);
    // With HostOptions::movabletime: moves the board's time on by `d`, as if
    // that much had passed (the board's time-outs and the kernel's ticks; not
    // the calendar a door reads), and returns once the host has made the move; false when it
    // did not answer.
    bool advance(std::chrono::milliseconds d);
    // Everything the host wrote to standard error so far.
    std::string log();
    // Waits until the log contains `text` (`count` times); false at the deadline.
    bool waitlog(std::string_view text, std::chrono::milliseconds timeout = 5s, int count = 1);

private:
    void drain(std::chrono::milliseconds timeout);
    std::filesystem::path root_, doordir_, datadir_;
    pid_t pid_ = -1;
    int errfd_ = -1;
    int clockfd_ = -1;   // the test's end of the host's clock control
    std::uint16_t port_ = 0;
    std::uint16_t sshport_ = 0;
    std::uint16_t webport_ = 0;
    std::string log_;
    std::optional<int> status_;
};

struct CallerOptions {
    int width = 80;                  // NAWS width; 0: refuse NAWS
    // NAWS height; 0 (as a terminal that does not say): the chat door's
    // default layout falls to lines, which most tests read byte for byte.
    // A test of the split screen gives a height.
    int height = 0;
    std::string ttype;               // empty: refuse TTYPE
    int receivebuffer = 0;           // SO_RCVBUF before connecting; 0: the system's
    Terminal terminal = Terminal::Cp437;  // how it answers the cursor position question
    std::string source;              // a loopback address to connect from (127.0.0.2, ...); empty: the system's
    bool c1 = false;                 // it obeys 9Bh as CSI (TerminalAnswer)
};

class TelnetCaller {
public:
    explicit TelnetCaller(std::uint16_t port, CallerOptions options = {});
    ~TelnetCaller();
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    // Sends bytes as typed keys (a 255 is sent as IAC IAC).
    void keys(std::string_view bytes);
    // Types a line and Enter (CR LF, as telnet clients send it).
    void line(std::string_view text);
    // Sends raw bytes on the socket, without telnet escaping.
    void raw(std::string_view bytes);
    // Reports a new window size (NAWS), as a client whose window was resized.
    void resize(int width, int height);

    // Waits for `text` after the last match; returns the data from there up to
    // and including the match. Records a test failure (and returns what came)
    // at the deadline.
    std::string expect(std::string_view text, std::chrono::milliseconds timeout = 5s);
    // As expect, without recording a failure: nullopt at the deadline.
    std::optional<std::string> await(std::string_view text, std::chrono::milliseconds timeout = 5s);
    // Waits until `done` holds for everything received so far, tested after
    // each read (for what no single text shows, such as a rendered screen);
    // false at the deadline.
    bool until(const std::function<bool(const std::string& data)>& done, std::chrono::milliseconds timeout = 5s);
    // Waits for the first of several texts; returns its index, -1 at the deadline.
    int expectany(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = 5s);
    // Waits until the host closes the connection; false at the deadline.
    bool closed(std::chrono::milliseconds timeout = 5s);
    // For "nothing more came" checks: types a key that the host's line editor
    // echoes and erases it again, and returns what came before the echo.
    // Whatever the host sent this caller before it took the key came before
    // the echo, so an unwanted text that is not in the result never came in
    // time (no waiting on a clock). The caller must be at the host's line
    // input (the prompt, or a door that reads lines through the host).
    std::string beforemarker();

    // Everything received so far (decoded), and what came after the last match.
    const std::string& data() const { return data_; }
    std::string rest() const { return data_.substr(cursor_); }
    // Skips everything received so far.
    void skip() { cursor_ = data_.size(); }

    // Answers the logon questions: the name, a password prompt (with
    // `password`), a question whether to register (yes), and the ANSI question
    // when it comes (a user who answered it once is not asked again);
    // returns once the main prompt shows.
    void logon(std::string_view name, bool ansi = true, std::string_view password = kDefaultPassword);
    // After a typed name: answers the password prompts (with `password`) and a
    // question whether to register (yes) until the ANSI question comes, and
    // leaves that question for the next expect() (true); false when the
    // logon went on without it (the user's colour answer is remembered).
    bool credentials(std::string_view password = kDefaultPassword);

    // Hangs up (closes the socket).
    void hangup();
    bool connected() const { return fd_ >= 0; }

protected:
    // A caller on a byte stream that carries no telnet (SshCaller's relay):
    // what comes is data as it is, and keys go as they are.
    TelnetCaller(int fd, CallerOptions options);

private:
    bool pump(std::chrono::steady_clock::time_point deadline);
    void feed(const unsigned char* p, std::size_t n);
    void sendraw(const std::string& bytes);

    CallerOptions options_;
    int fd_ = -1;
    bool plain_ = false;
    bool eof_ = false;
    std::string data_;
    std::size_t cursor_ = 0;
    TelnetPeer telnet_;
    TerminalAnswer answer_;
};

// Runs orvane with `args` (each quoted for the shell) and gives back its
// exit status and everything it wrote.
std::pair<int, std::string> runorvane(const std::vector<std::string>& args);

}  // namespace testsupport
