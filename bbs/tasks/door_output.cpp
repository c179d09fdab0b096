/*
 * Turns the bytes of a door's output pipe into log lines on the event loop. Each readiness wait
 * leads to readnow, which feeds OutputLines until the pipe is empty; read then waits again, or
 * finishes the last line and closes.
 */
#include "bbs/tasks/door_output.h"

#include <unistd.h>

#include <cerrno>

#include "bbs/log/log.h"

namespace bbs {

OutputLines::OutputLines(Sink sink, std::size_t limit) : sink_(std::move(sink)), limit_(limit) {}

void OutputLines::feed(std::string_view bytes)
{
    for (char c : bytes) {
        if (c == '\n') {
            emit();
            continue;
        }
        if (line_.size() < limit_)
            line_ += c;
        else
            cut_ = true;
    }
}

void OutputLines::finish() { emit(); }

void OutputLines::emit()
{
    // In a cut line the last byte kept is not the one before the LF, so a CR there stays.
    if (!cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!line_.empty() && sink_) sink_(logsafe(line_) + (cut_ ? " [cut at " + std::to_string(limit_) + " bytes]" : ""));
    line_.clear();
    cut_ = false;
}

DoorOutput::DoorOutput(asio::io_context& io, int fd, OutputLines::Sink sink) : pipe_(io, fd), lines_(std::move(sink))
{
    read();
}

DoorOutput::~DoorOutput() { *alive_ = false; }

void DoorOutput::read()
{
    auto alive = alive_;
    pipe_.async_wait(asio::posix::stream_descriptor::wait_read, [this, alive](const error_code& ec) {
        // This handler can still run after the destructor, so the shared flag is tested before any
        // member is touched.
        if (!*alive || ec || !pipe_.is_open()) return;
        if (readnow()) {
            read();
            return;
        }
        lines_.finish();
        error_code ignore;
        pipe_.close(ignore);
    });
}

bool DoorOutput::readnow()
{
    for (;;) {
        char buf[4096];
        ssize_t n = ::read(pipe_.native_handle(), buf, sizeof buf);
        if (n > 0) {
            lines_.feed({buf, static_cast<std::size_t>(n)});
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // True only when the pipe is empty but not at its end; end of file (0) or another error
        // gives false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void DoorOutput::drain()
{
    if (!pipe_.is_open()) return;
    readnow();
    lines_.finish();
    error_code ignore;
    pipe_.close(ignore);
}

}  // namespace bbs
