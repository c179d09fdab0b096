// The sandbox as a board runs it: every node's door sandboxed at once,
// whatever descriptors the host holds by then.
#include "tests/e2e/e2e.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

using ::testing::ContainsRegex;

constexpr uid_t kNobody = 65534;

// Processes of `program` (by /proc/PID/exe), by the host machine's view,
// whose working directory is `dir`.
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

// Runs orvane with `args`: its exit status and everything it wrote.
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
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A door directory of mode 0700 (what mktemp -d makes), under each refusal
// of the test seam. As root, the doors would run as nobody, who cannot
// enter it: the host does not start, and says why and the mend in one line.
// Run as its owner, the host confines the escape door from it as anywhere.
class HostPrivateDoorDir : public ::testing::TestWithParam<const char*> {};

TEST_P(HostPrivateDoorDir, AsRootTheHostRefusesToStartNamingTheMend)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, whose doors run as nobody";
    std::string dir = ::testing::TempDir() + "orvane-private-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);   // 0700, root's
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam(), 1), 0);
    auto [status, out] = runorvane({"--listen=127.0.0.1:0", "--door-dir", dir, "--door",
                                    std::string(ORVANE_BIN_DIR) + "/escapedoor", "--data", dir + "-data"});
    unsetenv("ORVANE_SANDBOX_REFUSE");
    EXPECT_EQ(status, 1) << out;
    EXPECT_THAT(out, Not(HasSubstr("listening on"))) << out;
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(last, "orvane: doors run as uid 65534 (nobody), who cannot read " + dir +
                        " (owner root, mode 0700), the door directory: chmod 755 " + dir +
                        ", or give the door directory to the user to run doors as (chown USER " + dir + ")\n")
        << out;
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(dir + "-data");
}

TEST_P(HostPrivateDoorDir, RunAsItsOwnerTheHostConfinesTheEscapeDoorFromIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start the host as nobody";
    const std::string escapedoor = std::string(ORVANE_BIN_DIR) + "/escapedoor";
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam(), 1), 0);
    HostProcess host{HostOptions{.door = "escapedoor",
                                 .doorfiles = {{"escapedoor.mode", "escape\n"}},
                                 .ssh = true,
                                 .runas = kNobody,
                                 .privatedoordir = true}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    std::ofstream(host.doordir() / "escapedoor.targets")
        << "host " << host.pid() << "\nusers " << (host.datadir() / "users.db").string() << "\nhostkey "
        << (host.datadir() / "ssh_host_ed25519_key").string() << "\ntelnet " << host.port() << "\n";
    TelnetCaller m{host.port()};
    m.logon("Mallory");
    m.line("chat");
    const std::string seen = m.expect("= done", 30s);
    EXPECT_THAT(seen, HasSubstr("= fds: 0 1 2 3\r")) << seen;
    for (const char* attack : {"mprotect", "reopen", "ptrace", "sigstop", "sigkill", "users", "hostkey", "connect",
                               "syscall", "x32", "i386", "memfd", "plant", "init"})
        EXPECT_THAT(seen, ContainsRegex(std::string("= ") + attack + ": [^\r]*refused")) << attack << ":\n" << seen;
    m.line("x");
    m.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end, exit status 0")) << host.log();
    for (int i = 0; i < 200 && running(escapedoor, host.doordir()) > 0; ++i) usleep(10000);
    EXPECT_EQ(running(escapedoor, host.doordir()), 0) << "processes of the escape door outlived it";
    EXPECT_EQ(kill(host.pid(), 0), 0);
}

// The host's cgroup directory of doors' cgroups ("" without cgroup v2).
std::filesystem::path doorcgroups(pid_t host)
{
    std::string point, own;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const auto sep = line.find(" - cgroup2 ");
        if (sep == std::string::npos) continue;
        std::istringstream fields(line.substr(0, sep));
        std::string id, parent, dev, root;
        fields >> id >> parent >> dev >> root >> point;
        break;
    }
    std::ifstream groups("/proc/" + std::to_string(host) + "/cgroup");
    for (std::string line; std::getline(groups, line);)
        if (line.rfind("0::", 0) == 0) own = line.substr(3);
    // A host that moved itself into its leaf (to enable the controllers) has its doors beside it.
    if (own.size() > 5 && own.ends_with("/host")) own.resize(own.size() - 5);
    if (point.empty()) return {};
    return std::filesystem::path(point + (own == "/" ? "" : own)) / ("orvane-doors-" + std::to_string(host));
}

// Each door's tree in a cgroup of its own: the forks that left its session
// are in it, and the door's end kills and removes it; the host's end
// removes the host's.
TEST(HostSandboxBoard, EachDoorsCgroupHoldsItsTreeAndGoesWithTheDoor)
{
    HostProcess host{HostOptions{.door = "escapedoor", .doorfiles = {{"escapedoor.mode", "escape\n"}}}};
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    if (host.log().find("; a cgroup of its own each") == std::string::npos)
        GTEST_SKIP() << "this machine lets the host make no cgroup:\n" << host.log();
    const auto cgroups = doorcgroups(host.pid());
    ASSERT_TRUE(std::filesystem::is_directory(cgroups)) << cgroups;
    TelnetCaller m{host.port()};
    m.logon("Mallory");
    m.line("chat");
    m.expect("= done", 30s);
    int inside = 0;
    std::ifstream procs(cgroups / "door-0" / "cgroup.procs");
    for (pid_t p; procs >> p;) ++inside;
    EXPECT_GE(inside, 3) << "the init, the door and its forks";
    m.line("x");
    m.expect(kPrompt);
    EXPECT_TRUE(host.waitlog("node 0: door end")) << host.log();
    for (int i = 0; i < 200 && std::filesystem::exists(cgroups / "door-0"); ++i) usleep(10000);
    EXPECT_FALSE(std::filesystem::exists(cgroups / "door-0")) << host.log();
    EXPECT_EQ(host.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(cgroups));
}

INSTANTIATE_TEST_SUITE_P(Refused, HostPrivateDoorDir,
                         ::testing::Values("", "user", "user,pid,mount,net,proc"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             const std::string r = i.param;
                             return r.empty() ? std::string("Nothing")
                                    : r == "user" ? std::string("UserNamespace") : std::string("AllNamespaces");
                         });

// The host holds a socket, a channel and more per caller: with 64 of them
// it is far past the 64 open files a sandbox may have, which each sandbox
// must start under all the same.
TEST(HostSandboxBoard, SixtyFourCallersEachInASandboxedDoorThenChattingInPairs)
{
    constexpr int kNodes = 64;
    HostProcess host{HostOptions{.nodes = kNodes}};
    ASSERT_TRUE(host.waitlog("doors sandboxed: ")) << host.log();
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    auto name = [](int i) { return "Caller" + std::to_string(i); };
    for (int i = 0; i < kNodes; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        callers.back()->logon(name(i));
        ASSERT_FALSE(HasFailure()) << "caller " << i << ":\n" << host.log();
    }
    // All of them enter the door at once: 64 sandboxes start side by side,
    // and every door asks its question and takes its answer meanwhile (one
    // caller after another, each would wait for its own door's ticks).
    for (auto& c : callers) c->line("chat");
    for (int i = 0; i < kNodes; ++i) {
        callers[i]->expect(kQuestion, 30s);
        callers[i]->keys("n");
        ASSERT_FALSE(HasFailure()) << "caller " << i << ":\n" << host.log();
    }
    for (int i = 0; i < kNodes; ++i) {
        callers[i]->expect(kChoose, 30s);
        ASSERT_FALSE(HasFailure()) << "caller " << i << ":\n" << host.log();
    }
    // Every door runs at once: 64 sandboxes, none refused.
    EXPECT_TRUE(host.waitlog("door start", 10s, kNodes)) << host.log();
    for (int i = 0; i < kNodes; i += 2) {
        TelnetCaller& a = *callers[i];
        TelnetCaller& b = *callers[i + 1];
        a.line(name(i + 1));
        a.expect("Waiting for ready signal from " + name(i + 1) + ".\r\n");
        b.line(name(i));
        a.expect(name(i + 1) + " is ready! - ESC aborts\r\n", 10s);
        b.expect(name(i) + " is ready! - ESC aborts\r\n", 10s);
    }
    for (int i = 0; i < kNodes; ++i) waitchat(host, i);
    for (int i = 0; i < kNodes; i += 2) {
        TelnetCaller& a = *callers[i];
        TelnetCaller& b = *callers[i + 1];
        a.keys("hi");
        b.keys("yo");
        b.expect(coloured("hi", kMagenta, kCyan), 10s);
        a.expect(coloured("yo", kCyan, kMagenta), 10s);
    }
    EXPECT_THAT(host.log(), Not(HasSubstr("could not be started"))) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("cannot start"))) << host.log();
}

}  // namespace
}  // namespace chattest
