#include "bbs/movable_clock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// One timer's waits on a real steady timer, set `offset` sooner. A move sets
// the timer again, which aborts the waits given to Asio; each is given again
// under a new generation, and the aborted completion of the old one is
// passed over. A handler is called once: with success at the expiry, or with
// operation_aborted at a cancel, a new expiry or the timer's end.
class MovableClock::MovableWait final : public Clock::Wait {
public:
    explicit MovableWait(MovableClock& clock) : clock_(clock), timer_(clock.io_) { clock_.waits_.insert(this); }
    ~MovableWait() override
    {
        cancel();
        clock_.waits_.erase(this);
    }

    void expires_at(time_point at) override
    {
        cancel();
        at_ = at;
        timer_.expires_at(at_ - clock_.offset_);
    }
    void async_wait(Handler h) override
    {
        pending_.push_back(std::make_shared<Pending>(Pending{std::move(h)}));
        give(pending_.back());
    }
    void cancel() override
    {
        for (auto& p : pending_) {
            if (p->done) continue;
            p->done = true;
            asio::post(clock_.io_, [h = std::move(p->handler)] { h(asio::error::operation_aborted); });
        }
        pending_.clear();
        timer_.cancel();
    }

    // The clock moved: the same expiry, that much sooner in real time.
    void rearm()
    {
        std::erase_if(pending_, [](const auto& p) { return p->done; });
        timer_.expires_at(at_ - clock_.offset_);
        for (auto& p : pending_) {
            ++p->generation;
            give(p);
        }
    }

private:
    struct Pending {
        Handler handler;
        std::uint64_t generation = 0;
        bool done = false;
    };

    void give(const std::shared_ptr<Pending>& p)
    {
        timer_.async_wait([p, generation = p->generation](const error_code& ec) {
            if (p->done || generation != p->generation) return;
            p->done = true;
            Handler h = std::move(p->handler);
            h(ec);
        });
    }

    MovableClock& clock_;
    asio::steady_timer timer_;
    time_point at_{};
    std::vector<std::shared_ptr<Pending>> pending_;
};

std::unique_ptr<Clock::Wait> MovableClock::makewait() { return std::make_unique<MovableWait>(*this); }

void MovableClock::advance(duration d)
{
    if (d <= duration::zero()) return;
    offset_ += d;
    for (MovableWait* w : waits_) w->rearm();
}

struct ClockControl::Reader : std::enable_shared_from_this<Reader> {
    Reader(asio::io_context& io, MovableClock& c, int fd) : clock(c), stream(io, fd) {}

    void next()
    {
        asio::async_read_until(stream, input, '\n', [self = shared_from_this()](const error_code& ec, std::size_t n) {
            if (ec) return self->close();
            const auto begin = asio::buffers_begin(self->input.data());
            const std::string line(begin, begin + static_cast<std::ptrdiff_t>(n - 1));
            self->input.consume(n);
            self->handle(line);
        });
    }

    void handle(std::string_view line)
    {
        constexpr std::string_view verb = "advance ";
        long long ms = -1;
        if (line.starts_with(verb)) {
            const char* first = line.data() + verb.size();
            const char* last = line.data() + line.size();
            auto [end, err] = std::from_chars(first, last, ms);
            if (err != std::errc() || end != last) ms = -1;
        }
        if (ms < 0) return close();
        clock.advance(std::chrono::milliseconds(ms));
        answer = "moved " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.moved()).count()) + "\n";
        asio::async_write(stream, asio::buffer(answer), [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (ec) return self->close();
            self->next();
        });
    }

    void close()
    {
        error_code ignored;
        stream.close(ignored);
    }

    MovableClock& clock;
    asio::posix::stream_descriptor stream;
    asio::streambuf input{4096};   // a longer line is no move: the end
    std::string answer;
};

ClockControl::ClockControl(asio::io_context& io, MovableClock& clock, int fd)
    : reader_(std::make_shared<Reader>(io, clock, fd))
{
    reader_->next();
}

ClockControl::~ClockControl() { reader_->close(); }

int ClockControl::fromenvironment()
{
    const char* text = std::getenv("ORVANE_TEST_CLOCK_FD");
    if (text == nullptr) return -1;
    const std::string_view s(text);
    int fd = -1;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), fd);
    struct stat st {};
    if (err != std::errc() || end != s.data() + s.size() || fd < 3 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        throw std::runtime_error("ORVANE_TEST_CLOCK_FD=" + std::string(s) + " is no open socket");
    // Never handed on to a door or any other program the host starts.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace bbs
