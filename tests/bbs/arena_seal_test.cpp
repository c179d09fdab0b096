// The arena a door cannot write: its memfd sealed once the host has mapped
// it, and each task's data area a memfd of its own in the arena's place.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "bbs/kernel/arena.h"

namespace bbs {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

TEST(ArenaSeal, NoDescriptorOfTheArenaGivesAWritableMapping)
{
    Arena arena{2};
    // A writable shared mapping, straight or by mprotect, and write().
    EXPECT_EQ(mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, arena.fd(), 0), MAP_FAILED);
    void* ro = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, arena.fd(), 0);
    ASSERT_NE(ro, MAP_FAILED);
    EXPECT_NE(mprotect(ro, kPage, PROT_READ | PROT_WRITE), 0);
    munmap(ro, kPage);
    const char byte = 'x';
    EXPECT_EQ(pwrite(arena.fd(), &byte, 1, 0), -1);
    // Reopened through /proc, as a door of the same user could.
    const std::string path = "/proc/self/fd/" + std::to_string(arena.fd());
    int again = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (again >= 0) {
        EXPECT_EQ(pwrite(again, &byte, 1, 0), -1);
        EXPECT_EQ(mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, again, 0), MAP_FAILED);
        close(again);
    }
    // Nor can the seals be lifted or the size changed.
    EXPECT_EQ(fcntl(arena.fd(), F_ADD_SEALS, F_SEAL_WRITE), -1);
    EXPECT_TRUE(fcntl(arena.fd(), F_GET_SEALS) & F_SEAL_SEAL);
    EXPECT_NE(ftruncate(arena.fd(), 0), 0);
    // The host's own mapping still writes.
    arena.setname(0, "Alice");
    EXPECT_EQ(arena.mem().peekstr(arena.userrecord(0), 20), "Alice");
}

TEST(ArenaSeal, ATasksDataAreaIsItsOwnMemfdInTheArenasPlace)
{
    Arena arena{2};
    const int fd = arena.attachdata(3);
    const FarPtr at = platform::farptr(Arena::dataseg(3), 0);
    auto* door = static_cast<std::uint8_t*>(mmap(nullptr, kDataAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(door, MAP_FAILED);
    // What the host writes there the door sees, and the other way round.
    arena.mem().pokew(at, 0x1234);
    EXPECT_EQ(door[0] | door[1] << 8, 0x1234);
    door[2] = 0x56;
    EXPECT_EQ(arena.mem().peekb(at + 2), 0x56);
    // Another task's area is another memfd.
    const int other = arena.attachdata(4);
    EXPECT_NE(other, fd);
    EXPECT_EQ(arena.mem().peekb(platform::farptr(Arena::dataseg(4), 2)), 0);
    // Once the task has ended its slot is fresh memory of the host's: the
    // door that ran there reaches it no more.
    arena.detachdata(3);
    EXPECT_EQ(arena.mem().peekw(at), 0);
    arena.mem().pokeb(at + 2, 0x77);
    EXPECT_EQ(door[2], 0x56);
    munmap(door, kDataAreaSize);
}

}  // namespace
}  // namespace bbs
