#include "load.h"

#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace bench {
namespace {

constexpr char kSides[2][14] = {"abcdefghijklm", "nopqrstuvwxyz"};
constexpr char kSeparators[2] = {' ', '.'};
constexpr std::size_t kEnterAt[2] = {39, 19};
constexpr std::size_t kResync = 64;   // how far a byte is looked for among the keys due

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the key `c` stands for off `due`: the first one, or a later one (the
// keys before it are lost). False when no key due is `c`.
bool take(std::deque<Key>& due, char c, Clock::time_point at, std::vector<double>& us, std::size_t& lost,
          Clock::time_point& last)
{
    std::size_t limit = std::min(due.size(), kResync);
    for (std::size_t i = 0; i < limit; ++i) {
        if (due[i].byte != c) continue;
        us.push_back(micros(at - due[i].typed));
        last = at;
        lost += i;
        due.erase(due.begin(), due.begin() + static_cast<long>(i) + 1);
        return true;
    }
    return false;
}

}  // namespace

Stream::Stream(Line& line, int side, bool echoes, unsigned keystart)
    : line_(&line), side_(side), echoes_(echoes), rng_(keystart)
{
}

char Stream::nextkey()
{
    std::size_t n = count_++;
    if (n % 40 == kEnterAt[side_]) return '\r';
    if (n % 8 == 7) return kSeparators[side_];
    return kSides[side_][rng_() % 13];
}

bool Stream::ours(char c) const
{
    return c == kSeparators[side_] || (c >= kSides[side_][0] && c <= kSides[side_][12]);
}

void Stream::due(char c, Clock::time_point at)
{
    sinceenter_ = c == '\r' ? 0 : sinceenter_ + 1;
    topartner.push_back({c, at});
    if (echoes_) toecho.push_back({c, at});
}

void Stream::typed(char c, Clock::time_point at)
{
    due(c, at);
    if (line_->put(std::string_view(&c, 1)) != 1) throw std::runtime_error("a caller's line took no key");
}

void Screen::read()
{
    const std::string got = line_->take();
    const auto at = Clock::now();
    bytes += got.size();
    for (char ch : got) {
        auto b = static_cast<unsigned char>(ch);
        // Screen codes (the partner's colour around each key) are no keys.
        if (escape_ == 0 && b == 0x1B) { escape_ = 1; continue; }
        if (escape_ == 1) { escape_ = b == '[' ? 2 : 0; continue; }
        if (escape_ == 2) { if (b >= 0x40 && b <= 0x7E) escape_ = 0; continue; }
        arrive(ch, at);
    }
}

void Screen::arrive(char c, Clock::time_point at)
{
    if (c == '\n') return;  // the LF of an Enter's CR LF
    if (c == '\r') {
        // Both sides' Enters end as CR LF here: the one due first.
        Key* p = from_ && !from_->topartner.empty() && from_->topartner.front().byte == '\r' ? &from_->topartner.front() : nullptr;
        Key* e = own_ && !own_->toecho.empty() && own_->toecho.front().byte == '\r' ? &own_->toecho.front() : nullptr;
        if (p && (!e || p->typed <= e->typed)) {
            ++from_->seenpartner;
            take(from_->topartner, c, at, from_->partnerus, from_->lost, from_->partnerat);
        } else if (e) {
            ++own_->seenecho;
            take(own_->toecho, c, at, own_->echous, own_->lost, own_->echoat);
        } else if (!(from_ && take(from_->topartner, c, at, from_->partnerus, from_->lost, from_->partnerat)) &&
                   !(own_ && take(own_->toecho, c, at, own_->echous, own_->lost, own_->echoat))) {
            ++stray;
        }
        return;
    }
    if (from_ && from_->ours(c)) {
        ++from_->seenpartner;
        if (!take(from_->topartner, c, at, from_->partnerus, from_->lost, from_->partnerat)) ++stray;
    } else if (own_ && own_->ours(c)) {
        ++own_->seenecho;
        if (!take(own_->toecho, c, at, own_->echous, own_->lost, own_->echoat)) ++stray;
    } else {
        ++stray;
    }
}

bool Load::inflight() const
{
    for (auto* s : streams_)
        if (!s->topartner.empty() || !s->toecho.empty()) return true;
    return false;
}

void Load::wait(Clock::time_point until)
{
    std::vector<pollfd> fds;
    bool inhand = false;   // a line holds input already: look, do not sleep
    for (auto* s : screens_) {
        Line& l = s->line();
        fds.push_back({l.fd(), static_cast<short>(POLLIN | (l.pending() ? POLLOUT : 0)), 0});
        inhand = inhand || l.ready();
    }
    auto left = inhand ? Clock::duration::zero() : until - Clock::now();
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // An exact sleep: no time-out rounded down to a millisecond, so no spin.
    int n = ::ppoll(fds.data(), fds.size(), until == Clock::time_point::max() && !inhand ? nullptr : &ts, nullptr);
    if (n < 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Line& l = screens_[i]->line();
        if (fds[i].revents & POLLOUT) l.flush();
        if ((fds[i].revents & ~POLLOUT) || l.ready()) screens_[i]->read();
    }
}

void Load::endlines()
{
    for (auto* s : streams_)
        if (!s->atlinestart()) s->typed('\r', Clock::now());
    settle(std::chrono::milliseconds(3000));
}

void Load::settle(std::chrono::milliseconds quiet)
{
    auto last = Clock::now();
    std::size_t seen = 0;
    while (inflight() && Clock::now() - last < quiet) {
        wait(Clock::now() + std::chrono::milliseconds(100));
        std::size_t now = 0;
        for (auto* s : streams_) now += s->seenpartner + s->seenecho;
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
    }
}

void Load::paste(Stream& s, const std::string& bytes, std::chrono::milliseconds quiet)
{
    std::size_t sent = 0;
    auto last = Clock::now();
    std::size_t seen = 0;
    while (sent < bytes.size() || inflight()) {
        std::size_t took = 0;
        if (sent < bytes.size()) {
            took = s.line().put(std::string_view(bytes).substr(sent));
            auto at = Clock::now();
            for (std::size_t i = 0; i < took; ++i) s.due(bytes[sent + i], at);
            sent += took;
            if (took) last = at;
        }
        std::size_t now = s.seenpartner + s.seenecho;
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
        if (Clock::now() - last >= quiet) return;
        // The line takes more as the host reads: while it takes, only a look
        // at what came; once it is full, a wait for room or for input.
        wait(Clock::now() + (took ? Clock::duration::zero() : std::chrono::milliseconds(100)));
    }
}

std::string keys(Stream& s, std::size_t n)
{
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(s.nextkey());
    return out;
}

}  // namespace bench
