// Callers typing on exact timers, and every byte that comes back matched to
// the key it stands for.
//
// Each side of a pair types its own keys: side 0 letters a to m with a space
// every 8th key, side 1 letters n to z with a full stop every 8th key, in an
// order drawn from a per-stream generator, and Enter every 40th key (side 0
// at key 39, side 1 at key 19 of each 40, so a side never reaches the wrap at
// width 80). A byte that arrives at a socket is therefore one side's own by
// its value: the partner's keys (the colour sequences around them dropped)
// or, at a door, the echo of the caller's own. An Enter comes back as CR LF
// on both screens from either side; its CR is the Enter that is due first
// there (the two sides' Enters are two seconds apart). Every key is checked
// in order: a byte that is not the next key its side is due is counted as a
// key lost (the keys skipped before it) or as a stray byte.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "caller.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Key {
    char byte;
    Clock::time_point typed;
};

// Keys typed at one caller's line, and where they are due.
class Stream {
public:
    Stream(Line& line, int side, bool echoes, unsigned keystart);

    Line& line() const { return *line_; }
    int side() const { return side_; }
    bool echoes() const { return echoes_; }
    char nextkey();                  // the next key of this stream's sequence
    bool ours(char c) const;         // a byte only this stream's side types
    void typed(char c, Clock::time_point at);   // put on the line now
    void due(char c, Clock::time_point at);     // written at `at`, to be seen
    std::size_t typedcount() const { return count_; }   // keys drawn, typed or pasted
    bool atlinestart() const { return sinceenter_ == 0; }

    std::deque<Key> topartner;       // typed, not yet seen at the other end
    std::deque<Key> toecho;          // typed, not yet seen back here (doors only)
    std::vector<double> partnerus;   // latencies of the keys seen at the other end
    std::vector<double> echous;      // latencies of the echoes
    std::size_t seenpartner = 0;     // bytes of this side seen at the other end
    std::size_t seenecho = 0;
    std::size_t lost = 0;            // keys skipped by a later one
    Clock::time_point partnerat;     // when the last key was seen at the other end
    Clock::time_point echoat;        // when the last echo was seen
    Clock::time_point next;          // when the next key is typed

private:
    Line* line_;
    int side_;
    bool echoes_;
    std::size_t count_ = 0;
    std::size_t sinceenter_ = 0;     // keys typed since its last Enter
    std::mt19937 rng_;
};

// What arrives at one line: the keys of `from` (the partner), and the
// echo of `own` (null for a relay end, which has none).
class Screen {
public:
    Screen(Line& line, Stream* from, Stream* own) : line_(&line), from_(from), own_(own) {}
    Line& line() const { return *line_; }
    // Reads what is there; throws std::runtime_error when the host closed.
    void read();
    std::size_t stray = 0;            // bytes no key stands for
    std::size_t bytes = 0;            // every byte that came, screen codes and all

private:
    void arrive(char c, Clock::time_point at);
    Line* line_;
    Stream* from_;
    Stream* own_;
    int escape_ = 0;
};

class Load {
public:
    void add(Stream* s) { streams_.push_back(s); }
    void add(Screen* s) { screens_.push_back(s); }
    // Every stream types 10 keys a second (a key `every`), from a random
    // phase, until `enough` or `until`; then what is in flight is awaited
    // (settle).
    template <class F>
    void type(F&& enough, Clock::time_point until, Clock::duration every = std::chrono::milliseconds(100));
    // Every stream that is not at a line's start types Enter, and what is in
    // flight is awaited: the next run starts on fresh lines, far from a wrap.
    void endlines();
    // Reads until every typed key has come back, or nothing came for `quiet`.
    void settle(std::chrono::milliseconds quiet);
    // Writes `bytes` at once (as fast as the line takes them) from `s`,
    // reading all the while; returns when every byte has come back or
    // nothing came for `quiet`.
    void paste(Stream& s, const std::string& bytes, std::chrono::milliseconds quiet);

private:
    bool inflight() const;
    // Sleeps exactly until then, or until a line has input (or room for
    // what it holds); reads and sends what the lines are ready for.
    void wait(Clock::time_point until);
    std::vector<Stream*> streams_;
    std::vector<Screen*> screens_;
};

template <class F>
void Load::type(F&& enough, Clock::time_point until, Clock::duration every)
{
    std::mt19937 rng(7);
    auto now = Clock::now();
    const auto phase = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::microseconds>(every).count());
    for (auto* s : streams_) s->next = now + std::chrono::microseconds(rng() % phase);
    while (!enough() && Clock::now() < until) {
        Clock::time_point wake = Clock::time_point::max();
        for (auto* s : streams_) {
            if (s->next <= Clock::now()) {
                char k = s->nextkey();
                s->typed(k, Clock::now());
                s->next += every;
            }
            wake = std::min(wake, s->next);
        }
        wait(wake);
    }
    endlines();
}

// The next n keys of a stream's sequence, for a paste.
std::string keys(Stream& s, std::size_t n);

}  // namespace bench
