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
//
// Each handler is held by the waits given to Asio alone (the timer keeps a
// weak reference to find it again at a move), as a steady timer's handler
// is: when the loop ends with waits still given, Asio drops them, and a
// handler that holds its own timer is let go with them.
class MovableClock::MovableWait final : public Clock::Wait {
public:
    explicit MovableWait(MovableClock& clock) : clock_(&clock), io_(clock.io_), timer_(clock.io_)
    {
        clock_->waits_.insert(this);
    }
    ~MovableWait() override
    {
        cancel();
        if (clock_) clock_->waits_.erase(this);
    }
    // The clock ends before the loop (a handler Asio still holds may hold
    // this timer): from here it is a plain steady timer.
    void detach() { clock_ = nullptr; }

    void expires_at(time_point at) override
    {
        cancel();
        at_ = at;
        timer_.expires_at(at_ - offset());
    }
    void async_wait(Handler h) override
    {
        std::erase_if(pending_, [](const auto& w) { return w.expired(); });
        auto p = std::make_shared<Pending>(Pending{std::move(h)});
        pending_.push_back(p);
        give(p);
    }
    void cancel() override
    {
        for (auto& w : pending_) {
            auto p = w.lock();
            if (!p || p->done) continue;
            p->done = true;
            asio::post(io_, [h = std::move(p->handler)] { h(asio::error::operation_aborted); });
        }
        pending_.clear();
        timer_.cancel();
    }

    // The clock moved: the same expiry, that much sooner in real time.
    void rearm()
    {
        std::vector<std::shared_ptr<Pending>> live;
        for (auto& w : pending_)
            if (auto p = w.lock(); p && !p->done) live.push_back(std::move(p));
        pending_.assign(live.begin(), live.end());
        timer_.expires_at(at_ - offset());
        for (auto& p : live) {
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

    duration offset() const { return clock_ ? clock_->offset_.load() : duration::zero(); }

    MovableClock* clock_;
    asio::io_context& io_;
    asio::steady_timer timer_;
    time_point at_{};
    std::vector<std::weak_ptr<Pending>> pending_;
};

MovableClock::~MovableClock()
{
    for (MovableWait* w : waits_) w->detach();
}

std::unique_ptr<Clock::Wait> MovableClock::makewait() { return std::make_unique<MovableWait>(*this); }

void MovableClock::advance(duration d)
{
    if (d <= duration::zero()) return;
    offset_.store(offset_.load() + d);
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
        // Answered at once, before the waits the move made due run (their
        // handlers come next in the loop): a move that ends the host, its
        // shutdown's grace, is still answered.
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
