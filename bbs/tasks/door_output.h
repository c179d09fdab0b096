// What a door writes on its standard output and standard error, for the
// sysop's log. A door is the sysop's program, but it may print anything: each
// line of its output becomes a log line of its own ("node N door: ..."), with
// every byte that is not printable ASCII shown escaped and the length bounded,
// so no output can forge a log line, reach the sysop's terminal as a control,
// or fill the log with one endless line.
#pragma once
#include "bbs/asio.h"
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bbs {

inline constexpr std::size_t kOutputLineLimit = 200;   // bytes of one output line that are kept

// Cuts a byte stream into lines at LF (a CR before it dropped) and hands each
// to `sink`, escaped; a line longer than `limit` bytes is cut there and marked.
// Empty lines are passed over.
class OutputLines {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit OutputLines(Sink sink, std::size_t limit = kOutputLineLimit);
    void feed(std::string_view bytes);
    // The last line, when the output ended without a newline.
    void finish();

private:
    void emit();
    Sink sink_;
    std::size_t limit_;
    std::string line_;
    bool cut_ = false;
};

// Reads the host's end of a door's output pipe on the event loop.
class DoorOutput {
public:
    // Takes `fd` (non-blocking, closed by this object).
    DoorOutput(asio::io_context& io, int fd, OutputLines::Sink sink);
    ~DoorOutput();
    DoorOutput(const DoorOutput&) = delete;
    DoorOutput& operator=(const DoorOutput&) = delete;
    // At the door's end: what the pipe holds now, and a last unfinished line.
    void drain();

private:
    void read();
    bool readnow();   // false once the pipe is at its end
    asio::posix::stream_descriptor pipe_;
    OutputLines lines_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
