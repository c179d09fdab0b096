// A door that tries to break out of its sandbox through the operating system
// (tests/doors/escapedoor) runs beside two callers who chat: every attack
// fails or stays inside the sandbox, nothing of it is left once it ends, and
// the chat goes on. And --door-sandbox require refuses to start on a kernel
// that refuses a layer (the probe's test seam stands in for such a kernel).
#include "tests/e2e/e2e.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

using ::testing::ContainsRegex;
using ::testing::StartsWith;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void writefile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// What the escape door tries that must each be refused.
constexpr const char* kRefused[] = {"mprotect", "reopen", "ptrace", "sigstop", "sigkill", "users", "hostkey", "connect",
                                    "syscall",  "x32",    "i386",   "memfd",   "plant",   "dataexec", "init"};

// Processes running `program` in `dir` (by /proc/PID/exe and cwd: the
// sandbox shows the door directory at its own path), by the host machine's
// view; tests running beside this one have door directories of their own.
int running(const std::string& program, const std::filesystem::path& dir)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc && (e = readdir(proc)) != nullptr;) {
        if (std::atoi(e->d_name) <= 0) continue;
        std::error_code ec, cwd;
        auto exe = std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/exe", ec);
        auto in = std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/cwd", cwd);
        if (!ec && !cwd && exe.string().rfind(program, 0) == 0 && in == std::filesystem::weakly_canonical(dir)) ++count;
    }
    if (proc) closedir(proc);
    return count;
}

// Runs orvane with `args` and gives back its exit status and everything it wrote.
std::pair<int, std::string> runorvane(const std::vector<std::string>& args)
{
    std::string cmd = std::string(ORVANE_BIN_DIR) + "/orvane";
    for (auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The number a line "= NAME: N of ..." starts with.
int count(const std::string& seen, const std::string& name)
{
    std::smatch m;
    std::regex re("= " + name + ": ([0-9]+) of");
    return std::regex_search(seen, m, re) ? std::stoi(m[1]) : -1;
}

// What the kernel is made to refuse (the test seam), from none to every
// namespace and the cgroup: the layers that need no privilege shut every
// way out all the same.
class HostEscape : public ::testing::TestWithParam<const char*> {};

TEST_P(HostEscape, EveryAttackOnTheSystemFailsNothingOfItStaysAndTheBystandersChat)
{
    const std::string escapedoor = std::string(ORVANE_BIN_DIR) + "/escapedoor";
    const testsupport::DoorDataDir data;   // outlives the host
    const std::string doordata = data.path().string();
    const std::string activities = "CChat = in the chat door\nCChat_{node} = chatting with {name}\n";
    const std::string chatcfg = "Bye from chat.cfg!\nSee you, plain caller!\n";
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam(), 1), 0);
    HostProcess host{HostOptions{.nodes = 4,
                                 .door = "escapedoor",
                                 .chatcfgtext = chatcfg,
                                 .doorfiles = {{"escapedoor.mode", "chat\n"}, {"activities.cfg", activities}},
                                 .extra = {"--door-path", std::string(ORVANE_BIN_DIR) + "/chat", "--door-data", doordata},
                                 .ssh = true}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    const bool processlimit = host.log().find(" processes)") != std::string::npos;
    TelnetCaller a{host.port()}, b{host.port()}, m{host.port()};
    a.logon("Alice");
    b.logon("Bob");
    m.logon("Mallory");
    enterdoors(b, a);
    a.line("Bob");
    a.expect("Waiting for ready signal from Bob.\r\n");
    b.line("Alice");
    a.expect("Bob is ready! - ESC aborts\r\n");
    b.expect("Alice is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);

    // Aimed at the host, at Alice's door, at the data directory and the telnet port.
    std::smatch door;
    const std::string log = host.log();
    ASSERT_TRUE(std::regex_search(log, door, std::regex("node 0: door start \\S+ \\(task \\d+, pid (\\d+)\\)"))) << log;
    writefile(host.doordir() / "escapedoor.targets",
              "host " + std::to_string(host.pid()) + "\ndoor " + door[1].str() + "\nusers " +
                  (host.datadir() / "users.db").string() + "\nhostkey " +
                  (host.datadir() / "ssh_host_ed25519_key").string() + "\ntelnet " + std::to_string(host.port()) + "\n");
    ASSERT_TRUE(std::filesystem::exists(host.datadir() / "ssh_host_ed25519_key"));
    writefile(host.doordir() / "escapedoor.mode", "escape\n");
    m.line("chat");
    m.expect("Escape door on node 2.");
    const std::string seen = m.expect("= done", 30s);
    writefile(host.doordir() / "escapedoor.mode", "chat\n");

    // Only the kernel channel, standard input and the output pipe: no
    // descriptor of the host's, and the memfds closed once mapped.
    EXPECT_THAT(seen, HasSubstr("= fds: 0 1 2 3\r")) << seen;
    for (const char* attack : kRefused)
        EXPECT_THAT(seen, ContainsRegex(std::string("= ") + attack + ": [^\r]*refused")) << attack << ":\n" << seen;
    // Its data area takes files up to the limit on one file's size.
    EXPECT_THAT(seen, HasSubstr("= datafill: 16 MiB written, then refused (File too large)\r")) << seen;
    // The sanitizers' builds take no address-space limit (their shadow
    // memory alone is more than any such limit).
    if (!kSanitized) {
        EXPECT_THAT(seen, ContainsRegex("= memory: refused")) << seen;
    }
    const std::string others = std::regex_replace(seen, std::regex("= memory: [^\r]*"), "");
    EXPECT_THAT(kSanitized ? others : seen, Not(HasSubstr("WENT THROUGH"))) << seen;
    EXPECT_TRUE(host.waitlog("node 2 door: escape files: ")) << "each outcome is in the log too:\n" << host.log();
    // The sandbox's 16 processes: its init and the door among them (where
    // the process limit applies; elsewhere the forks run, and end with it).
    EXPECT_GE(count(seen, "forks"), 0) << seen;
    if (processlimit) {
        EXPECT_LE(count(seen, "forks"), 14) << seen;
    }
    EXPECT_GE(count(seen, "files"), 1) << seen;
    EXPECT_LT(count(seen, "files"), 64) << seen;
    // Meanwhile its forks wait inside; the door's end ends them all.
    EXPECT_GE(running(escapedoor, host.doordir()), 2);
    m.line("x");
    m.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 2: door end, exit status 0")) << host.log();
    // The machine's init reaps what is handed to it in its own time (a
    // second or more on a loaded machine).
    for (int i = 0; i < 1000 && running(escapedoor, host.doordir()) > 0; ++i) usleep(10000);
    EXPECT_EQ(running(escapedoor, host.doordir()), 0) << "processes of the escape door outlived it";

    // What the doors share is as it was: the files beside them, what `who`
    // shows, and nothing left in the data area or the door directory.
    std::stringstream cfg, table;
    cfg << std::ifstream(host.doordir() / "chat.cfg").rdbuf();
    table << std::ifstream(host.doordir() / "activities.cfg").rdbuf();
    EXPECT_EQ(cfg.str(), chatcfg);
    EXPECT_EQ(table.str(), activities);
    EXPECT_FALSE(std::filesystem::exists(host.doordir() / "planted"));
    // (A file system of its own holds lost+found, the host's, not the door's.)
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(doordata) / "escapedoor"))
        EXPECT_EQ(e.path().filename(), "lost+found") << "left in the data area";
    m.line("who");
    const std::string who = m.expect(kPrompt);
    EXPECT_THAT(who, HasSubstr("   0  Alice    chatting with Bob\r\n")) << who;
    EXPECT_THAT(who, HasSubstr("   1  Bob      chatting with Alice\r\n")) << who;

    // The chat went on both ways, and nobody hung up; the host still runs.
    a.keys("hi");
    expectcoloured(b, "hi", kMagenta, kCyan);
    b.keys("yo");
    expectcoloured(a, "yo", kCyan, kMagenta);
    EXPECT_THAT(a.data(), Not(HasSubstr("User hung up!")));
    EXPECT_THAT(b.data(), Not(HasSubstr("User hung up!")));
    EXPECT_EQ(kill(host.pid(), 0), 0);
}

TEST_P(HostEscape, AHostKilledOutrightTakesEverySandboxWithIt)
{
    const std::string escapedoor = std::string(ORVANE_BIN_DIR) + "/escapedoor";
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam(), 1), 0);
    HostProcess host{HostOptions{.door = "escapedoor", .doorfiles = {{"escapedoor.mode", "escape\n"}}}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    TelnetCaller m{host.port()};
    m.logon("Mallory");
    m.line("chat");
    m.expect("= done", 30s);
    // The door waits for a line and its forks wait for nothing: neither
    // watches the host.
    ASSERT_GE(running(escapedoor, host.doordir()), 2);
    host.stop(1s, SIGKILL);
    // The machine's init reaps what is handed to it in its own time (a
    // second or more on a loaded machine).
    for (int i = 0; i < 1000 && running(escapedoor, host.doordir()) > 0; ++i) usleep(10000);
    EXPECT_EQ(running(escapedoor, host.doordir()), 0) << "processes of the escape door outlived the host";
}

// Without a user namespace the kernel counts a uid's processes across the
// machine: doors of a user of their own (the door directory's owner) are
// held to a bound on all of them together, 16 for each node, and what they
// fork still ends with them.
TEST(HostEscapeProcesses, WithoutAUserNamespaceDoorsOfAUserOfTheirOwnAreBoundedAllTogether)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, whose doors run as the door directory's owner";
    const std::string escapedoor = std::string(ORVANE_BIN_DIR) + "/escapedoor";
    constexpr uid_t kDoorUser = 64123;   // a uid no other program has here
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", "user,pid,mount,net,proc", 1), 0);
    HostProcess host{HostOptions{.nodes = 4, .door = "escapedoor", .doorfiles = {{"escapedoor.mode", "escape\n"}},
                                 .doorowner = kDoorUser}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    ASSERT_TRUE(host.waitlog("16 MiB a file, 64 processes for all doors together); as uid 64123")) << host.log();
    TelnetCaller m{host.port()};
    m.logon("Mallory");
    m.line("chat");
    const std::string seen = m.expect("= done", 30s);
    // Its init and itself are two of the 64, and so is each child it has
    // not reaped (the forks' first children, which end at once): some 30
    // forks. (What a door before it left, the machine's init may still have
    // to reap: the count is of every process of the uid.)
    EXPECT_GE(count(seen, "forks"), 0) << seen;
    EXPECT_LE(count(seen, "forks"), 62) << seen;
    EXPECT_THAT(seen, ContainsRegex("= forks: [0-9]+ of 200 started, then refused \\(Resource temporarily unavailable\\)"))
        << seen;
    m.line("x");
    m.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    // The machine's init reaps what is handed to it in its own time (a
    // second or more on a loaded machine).
    for (int i = 0; i < 1000 && running(escapedoor, host.doordir()) > 0; ++i) usleep(10000);
    EXPECT_EQ(running(escapedoor, host.doordir()), 0) << "processes of the escape door outlived it";
}

INSTANTIATE_TEST_SUITE_P(Refused, HostEscape,
                         ::testing::Values("", "user", "user,pid,mount,net,proc", "user,pid,mount,net,proc,cgroup"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             const std::string r = i.param;
                             return r.empty() ? std::string("Nothing")
                                    : r == "user" ? std::string("UserNamespace")
                                    : r.find("cgroup") != std::string::npos ? std::string("NamespacesAndCgroup")
                                                                            : std::string("AllNamespaces");
                         });

struct Refusal {
    const char* layer;   // what the kernel is made to refuse
    const char* named;   // how the host names it
};

class HostSandboxRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(HostSandboxRefused, RequireRefusesToStartAndOnSaysWhatIsMissing)
{
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam().layer, 1), 0);
    const std::string missing = std::string("the kernel refuses ") + GetParam().named;
    auto [status, out] = runorvane({"--listen=127.0.0.1:0", "--door-dir=/tmp", "--door=/bin/true", "--data",
                                    ::testing::TempDir() + "orvane-require", "--door-sandbox", "require"});
    EXPECT_EQ(status, 1) << out;
    // One line, the last, naming what is missing.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_THAT(last, StartsWith("orvane: --door-sandbox require: " + missing)) << out;
    EXPECT_THAT(out, Not(HasSubstr("listening on"))) << out;

    // `on` runs, and says what it goes without.
    HostProcess host{HostOptions{.door = "crashdoor", .extra = {"--door-sandbox", "on"}}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    EXPECT_TRUE(host.waitlog(std::string("; not available here: ") + GetParam().named)) << host.log();
    TelnetCaller t(host.port());
    t.logon("Alice");
    t.line("chat");
    EXPECT_TRUE(host.waitlog("node 0: door end")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(Layers, HostSandboxRefused,
                         ::testing::Values(Refusal{"landlock", "Landlock"}, Refusal{"user", "user namespace"},
                                           Refusal{"seccomp", "seccomp"}),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.layer); });

TEST(HostSandbox, ADataDirectoryTheDoorsSeeIsWarnedOf)
{
    std::string shared = ::testing::TempDir() + "orvane-shared-XXXXXX";
    ASSERT_NE(mkdtemp(shared.data()), nullptr);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);   // the doors' user must reach a --door-path
    const auto data = std::filesystem::path(shared) / "data";
    {
        HostProcess host{HostOptions{.extra = {"--door-path", shared}, .datadir = data}};
        EXPECT_TRUE(host.waitlog("warning: the data directory " + std::filesystem::weakly_canonical(data).string() +
                                 " lies in " + std::filesystem::weakly_canonical(shared).string() +
                                 ", which doors see: they can read the user base"))
            << host.log();
    }
    {
        HostProcess host;   // its data directory apart from the doors' paths
        ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
        EXPECT_THAT(host.log(), Not(HasSubstr("warning: the data directory"))) << host.log();
    }
    std::filesystem::remove_all(shared);
}

TEST(HostSandbox, OffWarnsAndDoorsStillRun)
{
    HostProcess host{HostOptions{.door = "crashdoor", .extra = {"--door-sandbox", "off"}}};
    EXPECT_TRUE(host.waitlog("warning: doors are not sandboxed (--door-sandbox off)")) << host.log();
    TelnetCaller t(host.port());
    t.logon("Alice");
    t.line("chat");
    EXPECT_TRUE(host.waitlog("node 0: door end")) << host.log();
}

}  // namespace
}  // namespace chattest
