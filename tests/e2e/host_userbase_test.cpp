// The user base in trouble, end to end: a base the host cannot write still
// logs users on, and a base another process holds locked slows only the
// caller who needs it, never another caller's commands.
#include "tests/e2e/e2e.h"
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Makes a file immutable while it lives: not even root may write it, so the
// host meets a base it can only read (these tests run as root).
class Immutable {
public:
    explicit Immutable(const std::filesystem::path& file) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ >= 0 && flags(FS_IMMUTABLE_FL)) set_ = true;
    }
    ~Immutable()
    {
        if (set_) flags(0);
        if (fd_ >= 0) close(fd_);
    }
    bool set() const { return set_; }

private:
    bool flags(int want)
    {
        int f = 0;
        if (ioctl(fd_, FS_IOC_GETFLAGS, &f) != 0) return false;
        f = (f & ~FS_IMMUTABLE_FL) | want;
        return ioctl(fd_, FS_IOC_SETFLAGS, &f) == 0;
    }
    int fd_;
    bool set_ = false;
};

TEST(HostUserBase, AReadOnlyBaseStillLogsUsersOn)
{
    HostProcess host({.nodes = 2});
    {
        TelnetCaller a(host.port());
        a.logon("Alice");
        a.line("quit");
        EXPECT_TRUE(a.closed());
    }
    // The first logon's own write is done before the base is frozen: the
    // base's one worker takes calls in order, and a later look-up (of a name
    // not known, which writes nothing) has been answered.
    EXPECT_TRUE(host.waitlog("node 0: logoff Alice"));
    {
        TelnetCaller probe(host.port());
        probe.expect("Name: ");
        probe.line("Carol");
        probe.expect("Register as a new user?");
    }
    EXPECT_TRUE(host.waitlog("hang-up before logon"));
    Immutable frozen(host.datadir() / "users.db");
    if (!frozen.set()) GTEST_SKIP() << "the file system here cannot make a file immutable";

    // Another width than the one kept: the logon would like to write it.
    TelnetCaller again(host.port(), CallerOptions{.width = 100});
    again.logon("Alice");
    EXPECT_TRUE(host.waitlog("node 0: the screen width and the time of the logon are not kept")) << host.log();
    EXPECT_THAT(host.log(), Not(HasSubstr("not available"))) << host.log();
}

// Another process (a sysop's tool) holds the base locked.
class Locker {
public:
    explicit Locker(const std::filesystem::path& file)
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);  // a write of the host's may be under way
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    ~Locker() { sqlite3_close(db_); }

private:
    sqlite3* db_ = nullptr;
};

// The host's wait for the lock is on the board's clock: the test moves it
// past the wait's end rather than waiting for it.
TEST(HostUserBase, ALockedBaseHoldsUpOnlyTheCallerWhoNeedsIt)
{
    HostProcess host({.nodes = 3, .movabletime = true});
    TelnetCaller bob(host.port());
    bob.logon("Bob");
    Locker lock(host.datadir() / "users.db");

    TelnetCaller alice(host.port());
    alice.expect("Name: ");
    alice.line("Alice");  // the look-up waits for the lock on the base's worker
    EXPECT_TRUE(host.waitlog("connect from", 5s, 2));
    bob.line("who");
    bob.expect("   0  Bob");  // the loop answers meanwhile
    bob.expect(kPrompt);
    // Only now, after the base's busy time-out, does Alice hear back.
    EXPECT_THAT(alice.rest(), Not(HasSubstr("busy"))) << alice.rest();
    ASSERT_TRUE(host.advance(2s));
    alice.expect("The user base is busy just now; please try again in a moment.", 10s);
    lock.release();
    alice.expect("Name: ");
    alice.line("Alice");
    alice.credentials();
    alice.expect("ANSI");
}

}  // namespace
