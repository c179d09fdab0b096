// A door whose host says nothing after the door's hello does not wait for
// good: it ends with status 0 and without a word, as a door's attach gives up
// on a host that sends no start message.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/channel.h"
#include "platform/channel_transport.h"

namespace {

TEST(ChannelWelcome, ASilentHostIsLeftAfterTheWaitWithStatusZeroAndNoWord)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::dup2(err[1], STDOUT_FILENO);
        ::close(sv[0]);
        auto t = platform::openchannel(sv[1], std::chrono::milliseconds(200));
        ::_exit(3);  // the door went on without a host
    }
    ::close(sv[1]);
    ::close(err[1]);
    // The door says hello; the host never answers.
    platform::ChannelHello hello;
    ASSERT_EQ(::recv(sv[0], &hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
    EXPECT_EQ(hello.magic, platform::kChannelMagic);

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 10000) == 1;
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pidfd);
    EXPECT_TRUE(ended) << "the door still waits for its host";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    ::close(sv[0]);
    EXPECT_EQ(said, "");
}

}  // namespace
