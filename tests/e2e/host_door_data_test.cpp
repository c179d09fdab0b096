// The door programs' data areas (--door-data): each program's its own, a
// file system of a fixed size where the host runs as root, kept across the
// host's restarts; and the start line says what bounds an area that is not.
#include "tests/e2e/e2e.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace chattest {
namespace {

using testsupport::DoorDataDir;

// The number N of "= fill: N MiB".
int filled(const std::string& seen)
{
    std::smatch m;
    return std::regex_search(seen, m, std::regex("= fill: ([0-9]+) MiB")) ? std::stoi(m[1]) : -1;
}

// The escape door fills its area: the chat door's (escapedoor) on one node,
// the same program under the name `game` from a copy of its own on
// another. Each gets its own 8 MiB and the refusal of a full file system;
// the one fill takes nothing of the other's, nor of the disk beyond the
// image, and the user base still takes a new user. What they wrote is there
// again at the next start, and nothing is mounted once the host has ended.
TEST(HostDoorData, EachProgramFillsOnlyItsOwnFileSystemWhichOutlivesTheHost)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount the areas' file systems";
    const DoorDataDir data;
    const auto programs = data.path() / "programs";
    std::filesystem::create_directories(programs);
    std::filesystem::permissions(programs, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                               ~std::filesystem::perms::others_write);
    std::filesystem::copy_file(std::string(ORVANE_BIN_DIR) + "/escapedoor", programs / "game");
    const auto chat = data.path() / "escapedoor", game = data.path() / "game";
    const HostOptions options{.door = "escapedoor",
                              .doorfiles = {{"escapedoor.mode", "fill\n"}},
                              .extra = {"--door-data", data.path().string(), "--door-data-size", "8", "--door",
                                        "game=" + (programs / "game").string()}};
    {
        HostProcess host{options};
        ASSERT_TRUE(host.waitlog("door data in " + chat.string() + " (8 MiB, escapedoor.img), " + game.string() +
                                 " (8 MiB, game.img): file systems of their own, nosuid, nodev, noexec"))
            << host.log();
        TelnetCaller a{host.port()}, b{host.port()};
        a.logon("Alice");
        b.logon("Bob");
        a.line("chat");
        a.expect("= area: " + chat.string() + "\r");
        const std::string one = a.expect("= done", 30s);
        b.line("game");
        b.expect("= area: " + game.string() + "\r");
        const std::string other = b.expect("= done", 30s);
        for (const std::string& seen : {one, other}) {
            EXPECT_THAT(seen, HasSubstr(", then refused (No space left on device)\r")) << seen;
            EXPECT_GE(filled(seen), 4) << seen;   // what ext4 leaves of 8 MiB
            EXPECT_LE(filled(seen), 8) << seen;
        }
        for (const auto& image : {data.path() / "escapedoor.img", data.path() / "game.img"}) {
            struct stat st {};
            ASSERT_EQ(stat(image.c_str(), &st), 0) << image;
            // Its size, and what the disk's own file system may spend on
            // the image file's extents.
            EXPECT_LE(st.st_blocks * 512, (8 << 20) + (64 << 10)) << image << ": the disk gave it no more than its size";
        }
        EXPECT_TRUE(std::filesystem::exists(chat / "fill-0"));
        EXPECT_TRUE(std::filesystem::exists(game / "fill-0"));
        TelnetCaller c{host.port()};
        c.logon("Carol");   // a registration: the user base still writes
        a.line("x");
        b.line("x");
        a.expect(kPrompt);
        b.expect(kPrompt);
    }
    EXPECT_TRUE(data.mounted().empty()) << "the host's end unmounts the areas";
    EXPECT_FALSE(std::filesystem::exists(chat / "fill-0")) << "the files are in the image, not beside it";
    HostProcess again{options};
    ASSERT_TRUE(again.waitlog("door data in " + chat.string() + " (8 MiB, escapedoor.img)")) << again.log();
    EXPECT_TRUE(std::filesystem::exists(chat / "fill-0")) << "kept across the restart";
    EXPECT_TRUE(std::filesystem::exists(game / "fill-0")) << "kept across the restart";
}

// A door program that is a link, under another name, to the chat door's
// program has the area of its own name, as the start line says, and the
// chat door keeps its own.
TEST(HostDoorData, AProgramLinkedUnderAnotherNameHasTheAreaOfThatName)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount the areas' file systems";
    const DoorDataDir data;
    const auto programs = data.path() / "programs";
    std::filesystem::create_directories(programs);
    std::filesystem::create_symlink(std::string(ORVANE_BIN_DIR) + "/escapedoor", programs / "alias");
    const auto chat = data.path() / "escapedoor", alias = data.path() / "alias";
    HostProcess host{{.door = "escapedoor",
                      .doorfiles = {{"escapedoor.mode", "fill\n"}},
                      .extra = {"--door-data", data.path().string(), "--door-data-size", "4", "--door",
                                "alias=" + (programs / "alias").string()}}};
    ASSERT_TRUE(host.waitlog("door data in " + chat.string() + " (4 MiB, escapedoor.img), " + alias.string() +
                             " (4 MiB, alias.img)"))
        << host.log();
    TelnetCaller a{host.port()}, b{host.port()};
    a.logon("Alice");
    b.logon("Bob");
    a.line("chat");
    b.line("alias");
    a.expect("= area: " + chat.string() + "\r");
    b.expect("= area: " + alias.string() + "\r");
    a.expect("= done", 30s);
    b.expect("= done", 30s);
    a.line("x");
    b.line("x");
    a.expect(kPrompt);
    b.expect(kPrompt);
}

// A board whose areas were plain directories before keeps what they held:
// the first start copies it into the new image. An area that is a mount
// point already (a file system of the sysop's own) is used as it is.
TEST(HostDoorData, WhatAnAreaHeldIsCopiedInAndAMountOfItsOwnIsKept)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount the areas' file systems";
    const DoorDataDir data;
    const auto crash = data.path() / "crashdoor", chat = data.path() / "chat";
    std::filesystem::create_directories(crash);
    std::ofstream(crash / "scores") << "Alice 100\n";
    std::filesystem::create_directories(chat);
    ASSERT_EQ(mount("tmpfs", chat.c_str(), "tmpfs", 0, "size=1m"), 0);
    HostProcess host{HostOptions{.door = "crashdoor",
                                 .extra = {"--door-data", data.path().string(), "--door",
                                           "talk=" + std::string(ORVANE_BIN_DIR) + "/chat"}}};
    ASSERT_TRUE(host.waitlog("door data in " + crash.string() + " (64 MiB, crashdoor.img), " + chat.string() +
                             " (a mount point already: used as it is): a file system of its own"))
        << host.log();
    const auto mounted = data.mounted();
    EXPECT_EQ(std::count(mounted.begin(), mounted.end(), crash), 1);
    std::stringstream scores;
    scores << std::ifstream(crash / "scores").rdbuf();
    EXPECT_EQ(scores.str(), "Alice 100\n") << "in the image now";
    host.stop();
    EXPECT_EQ(data.mounted(), std::vector<std::filesystem::path>{chat}) << "the sysop's mount stays";
}

struct Unbounded {
    const char* name;
    const char* refuse;          // ORVANE_SANDBOX_REFUSE
    std::vector<std::string> extra;
    uid_t runas;
    const char* why;             // what the start line gives as the reason
};

// Where the area cannot be a file system of its own, the host still starts,
// and says what bounds it and why.
class HostDoorDataUnbounded : public ::testing::TestWithParam<Unbounded> {};

TEST_P(HostDoorDataUnbounded, TheStartLineSaysWhatBoundsTheArea)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const DoorDataDir data;
    constexpr uid_t kNobody = 65534;
    if (GetParam().runas != 0) {
        ASSERT_EQ(chown(data.path().c_str(), kNobody, kNobody), 0);
    }
    std::vector<std::string> extra{"--door-data", data.path().string()};
    extra.insert(extra.end(), GetParam().extra.begin(), GetParam().extra.end());
    ASSERT_EQ(setenv("ORVANE_SANDBOX_REFUSE", GetParam().refuse, 1), 0);
    HostProcess host{HostOptions{.door = "crashdoor", .extra = extra, .runas = GetParam().runas}};
    unsetenv("ORVANE_SANDBOX_REFUSE");
    EXPECT_TRUE(host.waitlog("door data in " + (data.path() / "crashdoor").string() +
                             ": bounded per file only (16 MiB a file), not as a whole: " + GetParam().why))
        << host.log();
    EXPECT_TRUE(data.mounted().empty());
    EXPECT_FALSE(std::filesystem::exists(data.path() / "crashdoor.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Where, HostDoorDataUnbounded,
    ::testing::Values(Unbounded{"NoLoopDevice", "loop", {}, 0, "no loop device here (refused through ORVANE_SANDBOX_REFUSE)"},
                      Unbounded{"SizeZero", "", {"--door-data-size", "0"}, 0, "--door-data-size 0"},
                      Unbounded{"NotRoot", "", {}, 65534, "the host is not root, and mounts no file system"}),
    [](const ::testing::TestParamInfo<Unbounded>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace chattest
