// Door starts off the event loop: a sandboxed door's start goes on while the
// host serves everybody else; one that fails is told to its caller, one whose
// caller left is called off, many at once all start, and none leaves a
// process or a descriptor behind. A start is held in progress by the host's
// test seam ORVANE_DOOR_START_GATE (a FIFO each launch waits on for a byte),
// so what the loop does meanwhile is seen without a clock.
#include "tests/e2e/e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

namespace fs = std::filesystem;

// The host's child processes now (its doors' sandboxes, or plain doors).
int children(pid_t host)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc && (e = readdir(proc)) != nullptr;) {
        if (std::atoi(e->d_name) <= 0) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == host) ++count;
    }
    if (proc) closedir(proc);
    return count;
}

// Waits until the host has no child process left (it reaps a sandbox once
// its pidfd says it has gone, after the door's end is logged); false when
// some are still there after `timeout`.
bool nochildren(pid_t host, std::chrono::milliseconds timeout = 10s)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (children(host) != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(10000);
    }
    return true;
}

// What each of the host's descriptors is, for a failure's message.
std::string descriptorlist(pid_t pid)
{
    std::string out;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code rl;
        out += it->path().filename().string() + " " + fs::read_symlink(it->path(), rl).string() + "\n";
    }
    return out;
}

// The host's descriptors but the user base's (its worker opens the base's
// journal while it writes, as at a logon).
int descriptors(pid_t pid)
{
    int count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code rl;
        if (fs::read_symlink(it->path(), rl).filename().string().rfind("users.db", 0) != 0) ++count;
    }
    return count;
}

// The gate every start of the host waits at: a FIFO named to the host in
// its environment when it starts.
class StartGate {
public:
    StartGate()
    {
        dir_ = ::testing::TempDir() + "orvane-gate-XXXXXX";
        if (!mkdtemp(dir_.data())) throw std::runtime_error("mkdtemp");
        fifo_ = dir_ + "/gate";
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        setenv("ORVANE_DOOR_START_GATE", fifo_.c_str(), 1);
    }
    ~StartGate()
    {
        if (writer_ >= 0) close(writer_);
        unsetenv("ORVANE_DOOR_START_GATE");
        fs::remove_all(dir_);
    }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    // The host has started: later hosts of the test start without a gate.
    void started() { unsetenv("ORVANE_DOOR_START_GATE"); }

    // Waits until a start waits at the gate (the host has opened the FIFO
    // to read its byte); false when none came in time.
    bool held(std::chrono::seconds timeout = 30s)
    {
        auto opened = std::async(std::launch::async, [path = fifo_] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
        if (opened.wait_for(timeout) != std::future_status::ready) {
            const int self = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);   // lets the open above end
            const int fd = opened.get();
            if (fd >= 0) close(fd);
            if (self >= 0) close(self);
            return false;
        }
        writer_ = opened.get();
        return writer_ >= 0;
    }
    // Lets the start held go on.
    void pass()
    {
        ASSERT_GE(writer_, 0);
        ASSERT_EQ(write(writer_, "x", 1), 1);
        close(writer_);
        writer_ = -1;
    }

private:
    std::string dir_, fifo_;
    int writer_ = -1;
};

// Two callers brought into a chat with each other, on a host whose starts
// wait at `gate`.
void chatting(HostProcess& host, StartGate& gate, TelnetCaller& a, const std::string& an, TelnetCaller& b,
              const std::string& bn)
{
    // One start passes the gate at a time; the doors then ask side by side.
    for (TelnetCaller* c : {&a, &b}) {
        c->line("chat");
        ASSERT_TRUE(gate.held());
        gate.pass();
    }
    for (TelnetCaller* c : {&a, &b}) c->expect(kQuestion);
    for (TelnetCaller* c : {&a, &b}) c->keys("n");
    for (TelnetCaller* c : {&a, &b}) c->expect(kChoose);
    a.line(bn);
    a.expect("Waiting for ready signal from " + bn + ".\r\n");
    b.line(an);
    a.expect(bn + " is ready! - ESC aborts\r\n", 10s);
    b.expect(an + " is ready! - ESC aborts\r\n", 10s);
    waitchat(host, 0);
    waitchat(host, 1);
}

TEST(HostDoorStart, TheBoardServesOtherCallersWhileADoorsStartIsInProgress)
{
    StartGate gate;
    HostProcess host({.nodes = 4});
    gate.started();
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    TelnetCaller alice(host.port()), bob(host.port()), carol(host.port()), dave(host.port());
    alice.logon("Alice");
    bob.logon("Bob");
    carol.logon("Carol");
    dave.logon("Dave");
    chatting(host, gate, alice, "Alice", bob, "Bob");
    ASSERT_FALSE(HasFailure()) << host.log();

    // Carol's door is starting, and stays so until the gate lets it go on.
    carol.line("chat");
    ASSERT_TRUE(gate.held()) << host.log();
    // Meanwhile the chat goes on, and a caller at the prompt is answered.
    alice.keys("hi");
    bob.expect(coloured("hi", kMagenta, kCyan), 10s);
    bob.keys("yo");
    alice.expect(coloured("yo", kCyan, kMagenta), 10s);
    dave.line("who");
    const std::string who = dave.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("Carol")) << who;
    EXPECT_THAT(host.log(), Not(HasSubstr("node 2: door start"))) << host.log();
    gate.pass();
    carol.expect(kQuestion, 10s);
    EXPECT_TRUE(host.waitlog("node 2: door start chat")) << host.log();
}

TEST(HostDoorStart, ACallerWhoLeavesMidStartIsCalledOffAndLeavesNothingBehind)
{
    StartGate gate;
    HostProcess host({.nodes = 1});
    gate.started();
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    int before = 0;
    std::string held;
    {
        TelnetCaller carol(host.port());
        carol.logon("Carol");
        before = descriptors(host.pid());
        held = descriptorlist(host.pid());
        carol.line("chat");
        ASSERT_TRUE(gate.held()) << host.log();
        carol.hangup();
        ASSERT_TRUE(host.waitlog("node 0: logoff Carol")) << host.log();
    }
    // The sandbox comes back from the launcher, and is ended before any door runs in it.
    gate.pass();
    EXPECT_TRUE(host.waitlog(": its start was called off")) << host.log();
    EXPECT_TRUE(host.waitlog("node 0: door end, could not be started")) << host.log();
    EXPECT_TRUE(nochildren(host.pid())) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("node 0: door start"))) << host.log();

    // The node is free again, and the next caller's door starts on it.
    TelnetCaller dave(host.port());
    dave.logon("Dave");
    EXPECT_LE(descriptors(host.pid()), before) << "descriptors of the called-off start left in the host; before:\n"
                                                << held << "now:\n" << descriptorlist(host.pid());
    dave.line("chat");
    ASSERT_TRUE(gate.held()) << host.log();
    gate.pass();
    dave.expect(kQuestion, 10s);
    EXPECT_TRUE(host.waitlog("node 0: door start chat")) << host.log();
}

// The start cannot be called off while it waits at the gate, so the host
// ends when its shutdown's grace is over; the board's time is moved past it.
TEST(HostDoorStart, TheHostEndsWithAStartHeldInProgress)
{
    StartGate gate;
    HostProcess host({.nodes = 1, .movabletime = true});
    gate.started();
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    TelnetCaller carol(host.port());
    carol.logon("Carol");
    carol.line("chat");
    ASSERT_TRUE(gate.held()) << host.log();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    ASSERT_TRUE(host.waitlog("shutting down")) << host.log();
    EXPECT_TRUE(carol.closed()) << carol.data();
    // The grace: at most 3 s for the doors, then 1.5 s for the goodbyes.
    ASSERT_TRUE(host.advance(5s));
    // Its exit, with no second signal (one that came as the host ends
    // would find no handler).
    EXPECT_EQ(host.stop(10s, 0), 0) << host.log();
}

// A door the sandbox cannot run (its interpreter is not there): with the
// sandbox, its start fails after the prompt command has returned, off the
// loop; without, at once. Either way the caller is told, the log says why,
// and the next door starts.
class HostDoorStartFails : public ::testing::TestWithParam<const char*> {};

TEST_P(HostDoorStartFails, TheCallerIsToldAndTheLogSaysWhy)
{
    std::string dir = ::testing::TempDir() + "orvane-broken-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string broken = dir + "/broken";
    std::ofstream(broken) << "#!/no/such/interpreter\n";
    ASSERT_EQ(chmod(broken.c_str(), 0755), 0);
    {
        HostProcess host({.nodes = 2, .extra = {"--door", "broken=" + broken, "--door-sandbox", GetParam()}});
        TelnetCaller carol(host.port());
        carol.logon("Carol");
        carol.line("broken");
        carol.expect("The door could not be started.\r\n", 10s);
        carol.expect(kPrompt);
        EXPECT_TRUE(host.waitlog("cannot start " + broken + ": No such file or directory")) << host.log();
        EXPECT_THAT(host.log(), Not(HasSubstr("door start broken"))) << host.log();
        EXPECT_TRUE(nochildren(host.pid())) << host.log();
        enterdoor(carol);
        EXPECT_TRUE(host.waitlog("node 0: door start chat")) << host.log();
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Doors, HostDoorStartFails, ::testing::Values("on", "off"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "on" ? "Sandboxed" : "Plain";
                         });

// Every node's caller types `chat` at once: the starts queue off the loop and
// all come through; all answer and quit at once too, and when the doors have
// ended, the host holds no process and no descriptor more than before.
TEST(HostDoorStart, DoorsStartTogetherOnManyNodesAndLeaveNothingBehind)
{
    constexpr int kNodes = 16;
    HostProcess host({.nodes = kNodes});
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int i = 0; i < kNodes; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        callers.back()->logon("Caller" + std::to_string(i));
    }
    const int before = descriptors(host.pid());
    for (auto& c : callers) c->line("chat");
    for (auto& c : callers) c->expect(kQuestion, 30s);
    for (auto& c : callers) c->keys("n");
    for (auto& c : callers) c->expect(kChoose);
    EXPECT_TRUE(host.waitlog("door start chat", 10s, kNodes)) << host.log();
    for (auto& c : callers) c->line("quit");
    for (auto& c : callers) c->expect(kPrompt, 10s);
    EXPECT_TRUE(host.waitlog(": door end, ", 10s, kNodes)) << host.log();
    EXPECT_TRUE(nochildren(host.pid())) << host.log();
    // A line answered by each caller's node: the loop has run past every door's end.
    for (auto& c : callers) {
        c->line("who");
        c->expect("Doing");
        c->expect(kPrompt);
    }
    EXPECT_LE(descriptors(host.pid()), before) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("cannot start"))) << host.log();
}

}  // namespace
}  // namespace chattest
