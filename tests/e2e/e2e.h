// What every end-to-end test uses: GoogleTest with its matchers, the real
// host started as a process (HostProcess) and callers on real sockets.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/caller.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::CallerOptions;
using testsupport::HostOptions;
using testsupport::HostProcess;
using testsupport::kDefaultPassword;
using testsupport::kPrompt;
using testsupport::TelnetCaller;
using namespace std::chrono_literals;
