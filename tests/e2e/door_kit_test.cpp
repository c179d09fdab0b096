// The door kit end to end: `cmake --install` of this build into a fresh
// prefix, doors/greeter built outside the tree against it (by CMake's
// find_package and by pkg-config, as a door author would), and the door so
// built run on the real board by a telnet caller.
#include "tests/e2e/e2e.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A folder of the test's own that the door's sandbox user may enter: a host
// that runs as root runs its doors as nobody.
struct Workspace {
    fs::path root;
    Workspace()
    {
        std::string tmpl = (fs::temp_directory_path() / "orvane-kit-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

struct Way {
    const char* name;
    // The shell command that builds the greeter at `out`/greeter against the kit at `prefix`.
    std::string (*build)(const fs::path& prefix, const fs::path& out);
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const fs::path kGreeter = fs::path(ORVANE_SOURCE_DIR) / "doors" / "greeter";

std::string bycmake(const fs::path& prefix, const fs::path& out)
{
    return "cmake -S " + quoted(kGreeter) + " -B " + quoted(out) + " -DCMAKE_PREFIX_PATH=" + quoted(prefix) +
           " -DCMAKE_CXX_COMPILER=" + quoted(ORVANE_CXX_COMPILER) + " -DCMAKE_BUILD_TYPE=RelWithDebInfo" +
           " && cmake --build " + quoted(out);
}

std::string bypkgconfig(const fs::path& prefix, const fs::path& out)
{
    std::string pc = "PKG_CONFIG_PATH=" + quoted(prefix / ORVANE_KIT_LIBDIR / "pkgconfig") + " pkg-config ";
    return "mkdir -p " + quoted(out) + " && " + quoted(ORVANE_CXX_COMPILER) + " $(" + pc + "--cflags orvane-door) " +
           quoted(kGreeter / "main.cpp") + " -o " + quoted(out / "greeter") + " $(" + pc + "--libs orvane-door)";
}

class DoorKit : public ::testing::TestWithParam<Way> {};

TEST_P(DoorKit, TheGreeterBuiltOutsideTheTreeRunsOnTheBoard)
{
    Workspace w;
    const fs::path prefix = w.root / "kit";
    auto [installed, said] = run("cmake --install " + quoted(ORVANE_BUILD_DIR) + " --prefix " + quoted(prefix));
    ASSERT_EQ(installed, 0) << said;
    // The door author's headers under the paths doors in the tree use.
    for (const char* header : {"host/hostlink.h", "host/requests.h", "host/kernel.h", "platform/process.h",
                               "platform/realmem.h", "protocol/records.h"})
        EXPECT_TRUE(fs::exists(prefix / "include" / "orvane" / header)) << header;

    const fs::path out = w.root / "out";
    auto [built, log] = run(GetParam().build(prefix, out));
    ASSERT_EQ(built, 0) << log;
    ASSERT_TRUE(fs::exists(out / "greeter")) << log;

    // Under a name of its own beside the chat door, as the guide runs it.
    HostProcess host({.nodes = 2, .chatcfg = false, .extra = {"--door", "mydoor=" + (out / "greeter").string()}});
    TelnetCaller a(host.port());
    a.logon("Zed");
    a.line("mydoor");
    a.expect("Greeter on node 0 says hello, Zed.\r\n");
    a.expect("Greeter: type a line and Enter to end.\r\n");
    a.line("built elsewhere");
    a.expect("Greeter got: built elsewhere\r\n");
    a.expect(kPrompt);
}

INSTANTIATE_TEST_SUITE_P(Builds, DoorKit, ::testing::Values(Way{"find_package", bycmake}, Way{"pkg_config", bypkgconfig}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
