// What the host's unit tests share: a task link that keeps the replies, a
// caller's connection as a port sees it, and a Host on a temporary door and
// data directory with fast password hashing.
#pragma once
#include <stdlib.h>

#include <asio.hpp>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "bbs/host.h"
#include "bbs/kernel.h"
#include "bbs/port.h"

namespace bbs::unit {

struct RecordingLink : TaskLink {
    std::deque<platform::Registers> replies;
    void reply(const platform::Registers& r) override { replies.push_back(r); }
    std::optional<platform::Registers> next()
    {
        if (replies.empty()) return std::nullopt;
        platform::Registers r = replies.front();
        replies.pop_front();
        return r;
    }
};

struct RecordingSink : PortSink {
    std::string written;
    std::size_t pending = 0;
    void write(const std::uint8_t* b, std::size_t n) override
    {
        written.append(reinterpret_cast<const char*>(b), n);
        pending += n;
    }
    std::size_t queued() const override { return pending; }
};

// A temporary directory that serves as door and data directory, gone at the end.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/orvane-unit-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Options for a Host in `dir`: no door that runs, fast password hashing.
inline Options hostoptions(const TempDir& dir, int nodes)
{
    Options o;
    o.port = 0;
    o.nodes = nodes;
    o.door = "/bin/true";
    o.doordir = dir.path();
    o.datadir = dir.path() / "data";
    o.passwordcost = HashCost::minimal;
    return o;
}

}  // namespace bbs::unit
