// What every end-to-end test uses: GoogleTest with its matchers, the real
// host started as a process (HostProcess) and callers on real sockets.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/caller.h"

#include <sys/wait.h>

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
