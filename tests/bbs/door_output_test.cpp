// A door's output cut into log lines, in-process: lines that arrive in pieces,
// the bound on a line, and bytes that must never reach the log raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/tasks/door_output.h"

namespace bbs {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> reads;   // as the pipe hands them over
    std::vector<std::string> lines;   // what the log gets
};

TEST(OutputLines, ReadsBecomeBoundedEscapedLines)
{
    const std::string ten(10, 'a');
    const std::vector<Case> cases = {
        {"one line in pieces", {"hel", "lo\r", "\nworld\n"}, {"hello", "world"}},
        {"empty lines passed over", {"\n\r\n\nx\n"}, {"x"}},
        {"a last line without newline", {"end"}, {"end"}},
        {"exactly the limit", {ten + "\n"}, {ten}},
        {"past the limit, across reads", {ten, "bbb", "ccc\nnext\n"}, {ten + " [cut at 10 bytes]", "next"}},
        {"controls and 8-bit bytes", {"\x1b[H\x9b" "2J\\\t\n"}, {"\\x1b[H\\x9b2J\\x5c\\x09"}},
        {"a CR inside a line stays visible", {"a\rb\n"}, {"a\\x0db"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        OutputLines lines([&](const std::string& l) { got.push_back(l); }, 10);
        for (const auto& r : c.reads) lines.feed(r);
        lines.finish();
        EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
}  // namespace bbs
