// What the host's unit tests share: a task link that keeps the replies, a
// caller's connection as a port sees it, and a Host on a temporary door and
// data directory with fast password hashing.
#pragma once
#include <stdlib.h>

#include "bbs/asio.h"
#include <deque>
#include <filesystem>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "bbs/host.h"
#include "bbs/kernel/kernel.h"
#include "bbs/kernel/port.h"
#include "protocol/words.h"

namespace bbs::unit {

struct RecordingLink : TaskLink {
    std::deque<platform::Registers> replies;
    void reply(const platform::Registers& r) override { replies.push_back(r); }
    // As a door's channel: a yield's answer may carry a key.
    bool keys = false;
    std::deque<std::pair<word, std::string>> handed;
    bool carrieskeys() const override { return keys; }
    void replywithkeys(const platform::Registers& r, word port, const std::uint8_t* k, std::size_t n) override
    {
        replies.push_back(r);
        handed.emplace_back(port, std::string(reinterpret_cast<const char*>(k), n));
    }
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

// The little-endian bytes of a request made of words.
inline std::vector<std::uint8_t> words(std::initializer_list<word> ws)
{
    std::vector<std::uint8_t> out;
    for (word w : ws) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// Sends `bytes` from offset `slot` of the task's data area to `mailbox`, as
// mailsend does. False when the kernel took no call from the task.
inline bool mailsendfrom(Host& host, int task, word mailbox, word slot, const std::vector<std::uint8_t>& bytes)
{
    host.arena().mem().copyin(platform::farptr(Arena::dataseg(task), slot), bytes.data(), bytes.size());
    platform::Registers r;
    r.ax = 0x0B00;
    r.dx = mailbox;
    r.ds = Arena::dataseg(task);
    r.si = slot;
    r.cx = static_cast<word>(bytes.size());
    return host.kernel().interrupt(task, platform::kKernelVector, r);
}

}  // namespace bbs::unit
