// What every end-to-end test uses: GoogleTest with its matchers, the real
// host started as a process (HostProcess) and callers on real sockets.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::CallerOptions;
using testsupport::HostOptions;
using testsupport::HostProcess;
using testsupport::kDefaultPassword;
using testsupport::kPrompt;
using testsupport::TelnetCaller;
using namespace std::chrono_literals;

// Runs a shell command (the sysop's tools, ssh-keygen, a build): its exit
// status (-1 when it did not exit) and what it printed on either stream.
inline std::pair<int, std::string> run(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, {}};
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A TCP connection from `source` (a loopback address of its own, so each
// test's callers count as one address) to the host's `port` on 127.0.0.1,
// which sends `bytes` and then nothing; -1 when it cannot be made or sent.
inline int connectfrom(const std::string& source, std::uint16_t port, const std::string& bytes = {})
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))) {
        ::close(fd);
        return -1;
    }
    return fd;
}
