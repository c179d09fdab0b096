// The sandbox as a board runs it: every node's door sandboxed at once,
// whatever descriptors the host holds by then.
#include "tests/e2e/e2e.h"

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/chat_support.h"

namespace chattest {
namespace {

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
        enterdoor(*callers.back());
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
