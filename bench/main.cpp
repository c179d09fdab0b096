// Benchmarks of the host and the chat door on loopback: keystroke latency
// against a direct relay, paste, idle cost, and how both grow with nodes.
//
//   orvane-bench [--bin DIR] [--keys N] [--idle SECONDS] [--chats N,N,...] [--quick]
//
// It starts the real host with the real chat door, logs on pairs of callers
// over real sockets, brings each pair into a chat and prints one table.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "relay.h"
#include "stats.h"
#include "telnet_client.h"

using namespace std::chrono_literals;

namespace bench {
namespace {

struct Options {
    std::string bindir;
    std::size_t keys = 2000;        // measured keys per latency run
    double idleseconds = 20;        // length of each idle window
    bool quick = false;             // smoke run: few keys, few nodes
    std::vector<int> chats;         // the chat counts to measure at; empty: the usual ones
};

const std::string kPassword = "bench-password";

// Brings a fresh caller to the main prompt, answering the logon questions.
void logon(TelnetClient& c, const std::string& name)
{
    c.expect("Name: ");
    c.mark();
    c.send(name + "\r");
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        c.drain();
        const std::string& s = c.seen();
        auto ends = [&](std::string_view tail) {
            auto pos = s.rfind(tail);
            return pos != std::string::npos && s.find_first_not_of(" ", pos + tail.size()) == std::string::npos;
        };
        if (ends("> ")) return;
        if (ends("Password: ") || ends("password: ") || ends("again: ")) {
            c.mark();
            c.send(kPassword + "\r");
        } else if (ends("(y/n) ") || ends("(Y/n) ") || ends("(y/N) ") || ends("? ")) {
            c.mark();
            c.send("y\r");
        } else {
            pollfd p{c.fd(), POLLIN, 0};
            ::poll(&p, 1, 200);
        }
    }
    throw std::runtime_error("logon of " + name + " did not reach the prompt; saw: " + c.seen());
}

// From the main prompt into the chat door's partner prompt.
void enterdoor(TelnetClient& c)
{
    c.mark();
    c.send("chat\r");
    c.expect("(y/N)");
    c.send("n");
    c.expect("(or 'quit') ?");
}

struct Caller {
    std::unique_ptr<TelnetClient> telnet;
    std::string name;
};

// One side of a measured stream: keys typed at `from`, seen arriving at `to`.
struct Stream {
    int from = -1;
    int to = -1;
    char first = 'a';               // letters first..first+12 are this stream's
    int group = 0;                  // which set of samples its keys count in
    std::deque<Clock::time_point> inflight;
    std::size_t typed = 0;
    Clock::time_point next;
    int escape = 0;                 // escape-sequence parser state at `to`
};

bool ours(const Stream& s, char c) { return c >= s.first && c < s.first + 13; }

// The key the stream types as its n-th: letters, a space every 8th key and
// Enter every 40th, so no line reaches the wrap at width 80.
char keyat(const Stream& s, std::size_t n)
{
    if (n % 40 == 39) return '\r';
    if (n % 8 == 7) return ' ';
    return static_cast<char>(s.first + static_cast<char>(n % 13));
}

// Reads what has arrived at `fd`, hands each data byte (escape sequences
// dropped) to `onbyte`.
template <class F>
void readinto(int fd, int& escape, F&& onbyte)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            unsigned char b = static_cast<unsigned char>(buf[i]);
            if (escape == 0 && b == 0x1B) { escape = 1; continue; }
            if (escape == 1) { escape = b == '[' ? 2 : 0; continue; }
            if (escape == 2) { if (b >= 0x40 && b <= 0x7E) escape = 0; continue; }
            onbyte(static_cast<char>(b));
        }
    }
}

// Every stream types 10 keys a second until each group of streams has had
// `keys` letters measured. Returns the latencies in microseconds, per group.
std::vector<std::vector<double>> type(std::vector<Stream>& streams, std::size_t keys, int groups)
{
    std::vector<std::vector<double>> us(groups);
    auto enough = [&] {
        for (auto& g : us) if (g.size() < keys) return false;
        return true;
    };
    std::mt19937 rng(7);
    auto now = Clock::now();
    for (auto& s : streams) s.next = now + std::chrono::microseconds(rng() % 100000);
    std::vector<pollfd> fds;
    for (auto& s : streams) fds.push_back({s.to, POLLIN, 0});
    auto deadline = now + std::chrono::seconds(60) + std::chrono::milliseconds(keys * 1000 * groups / std::max<std::size_t>(1, streams.size() * 8));
    while (!enough() && Clock::now() < deadline) {
        now = Clock::now();
        auto wake = now + 100ms;
        for (auto& s : streams) {
            if (s.next <= now) {
                char k = keyat(s, s.typed++);
                if (ours(s, k)) s.inflight.push_back(Clock::now());
                ::send(s.from, &k, 1, MSG_NOSIGNAL);
                s.next += 100ms;
            }
            wake = std::min(wake, s.next);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait)));
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Stream& s = streams[i];
            readinto(s.to, s.escape, [&](char c) {
                if (ours(s, c) && !s.inflight.empty()) {
                    us[s.group].push_back(std::chrono::duration<double, std::micro>(Clock::now() - s.inflight.front()).count());
                    s.inflight.pop_front();
                }
            });
        }
    }
    // Let what is still in flight arrive before the next run.
    std::this_thread::sleep_for(200ms);
    for (auto& s : streams) {
        readinto(s.to, s.escape, [](char) {});
        s.inflight.clear();
    }
    return us;
}

class Bench {
public:
    explicit Bench(Options o) : opt_(std::move(o)) {}
    void run();

private:
    void addchats(HostProcess& host, int chats);
    std::vector<Stream> chatstreams(int chats) const;
    double idlecore(HostProcess& host, double seconds) const;

    Options opt_;
    std::vector<Caller> callers_;
};

void Bench::addchats(HostProcess& host, int chats)
{
    while (static_cast<int>(callers_.size()) < 2 * chats) {
        int i = static_cast<int>(callers_.size());
        Caller a{std::make_unique<TelnetClient>("127.0.0.1", host.port(), 80), "Bencha" + std::to_string(i)};
        Caller b{std::make_unique<TelnetClient>("127.0.0.1", host.port(), 80), "Benchb" + std::to_string(i)};
        logon(*a.telnet, a.name);
        logon(*b.telnet, b.name);
        enterdoor(*a.telnet);
        enterdoor(*b.telnet);
        a.telnet->mark();
        a.telnet->send(b.name + "\r");
        a.telnet->expect("Waiting for ready signal");
        b.telnet->mark();
        b.telnet->send(a.name + "\r");
        a.telnet->expect("is ready! - ESC aborts");
        b.telnet->expect("is ready! - ESC aborts");
        callers_.push_back(std::move(a));
        callers_.push_back(std::move(b));
    }
    // The doors take their ports a tick after the ready line.
    std::this_thread::sleep_for(500ms);
    for (auto& c : callers_) c.telnet->drain();
}

std::vector<Stream> Bench::chatstreams(int chats) const
{
    std::vector<Stream> s;
    for (int i = 0; i < chats; ++i) {
        int a = callers_[2 * i].telnet->fd(), b = callers_[2 * i + 1].telnet->fd();
        s.push_back(Stream{a, b, 'a', 0});
        s.push_back(Stream{b, a, 'n', 0});
    }
    return s;
}

double Bench::idlecore(HostProcess& host, double seconds) const
{
    auto u0 = host.usage();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto u1 = host.usage();
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return ((u1.hostcpu - u0.hostcpu) + (u1.doorcpu - u0.doorcpu)) / wall;
}

void Bench::run()
{
    std::vector<int> sizes = opt_.quick ? std::vector<int>{1, 4} : std::vector<int>{1, 4, 8, 16, 32};
    if (!opt_.chats.empty()) sizes = opt_.chats;
    std::printf("Orvane chat benchmark: %u cores, %zu measured keys per run, 10 keys/s per caller\n\n",
                std::thread::hardware_concurrency(), opt_.keys);

    struct Row { int chats; Summary door, relay; double idle; };
    std::vector<Row> rows;
    {
        HostProcess host(opt_.bindir, 64, {"--resignal", "2"});
        for (int chats : sizes) {
            addchats(host, chats);
            Relay relay(chats);
            auto streams = chatstreams(chats);
            for (int i = 0; i < chats; ++i) {
                streams.push_back(Stream{relay.a(i), relay.b(i), 'a', 1});
                streams.push_back(Stream{relay.b(i), relay.a(i), 'n', 1});
            }
            // The door's keys and the relay's are typed side by side, same rate.
            auto samples = type(streams, opt_.keys, 2);
            auto& d = samples[0];
            auto& r = samples[1];
            double idle = idlecore(host, opt_.idleseconds);
            rows.push_back({chats, summarise(d), summarise(r), idle});
            std::fprintf(stderr, "measured %d chats\n", chats);
        }

        // Paste: 4 KiB at once from the first caller of the first chat.
        std::string paste;
        for (int i = 0; paste.size() < 4096; ++i) paste += (i % 60 == 59) ? '\r' : static_cast<char>('a' + i % 13);
        std::size_t letters = 0;
        for (char c : paste) letters += c != '\r';
        int from = callers_[0].telnet->fd(), to = callers_[1].telnet->fd();
        auto before = host.usage();
        auto t0 = Clock::now();
        ::send(from, paste.data(), paste.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        int esc = 0;
        while (got < letters && Clock::now() - t0 < 30s) {
            pollfd p{to, POLLIN, 0};
            ::poll(&p, 1, 1000);
            readinto(to, esc, [&](char c) { got += c >= 'a' && c < 'a' + 13; });
        }
        double pastesec = std::chrono::duration<double>(Clock::now() - t0).count();
        auto mem = host.usage();
        double pastehost = mem.hostcpu - before.hostcpu, pastedoors = mem.doorcpu - before.doorcpu;

        std::printf("Keystroke latency, key written at A until it arrives at B (microseconds)\n");
        std::printf("| chats | nodes | door p50 | door p99 | door max | relay p50 | relay p99 | relay max | p99 ratio | idle CPU, %% of one core |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        for (auto& row : rows)
            std::printf("| %d | %d | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.1f | %.2f |\n", row.chats, 2 * row.chats,
                        row.door.p50, row.door.p99, row.door.max, row.relay.p50, row.relay.p99, row.relay.max,
                        row.relay.p99 > 0 ? row.door.p99 / row.relay.p99 : 0.0, 100 * row.idle);
        std::printf("\nPaste: 4096 bytes at once: %.3f s until all arrived, %.0f keys/s (%zu of %zu letters); "
                    "CPU meanwhile: host %.2f s, doors %.2f s\n",
                    pastesec, 4096 / pastesec, got, letters, pastehost, pastedoors);
        std::printf("Memory with %d doors: host RSS %ld KiB, %.0f KiB RSS per door\n", mem.doors, mem.hostrss,
                    mem.doors ? static_cast<double>(mem.doorrss) / mem.doors : 0.0);
        callers_.clear();
    }

    // Idle in the partner selection: every caller waits at the partner prompt.
    {
        int nodes = opt_.quick ? 8 : 64;
        HostProcess host(opt_.bindir, nodes, {});
        for (int i = 0; i < nodes; ++i) {
            Caller c{std::make_unique<TelnetClient>("127.0.0.1", host.port(), 80), "Waiter" + std::to_string(i)};
            logon(*c.telnet, c.name);
            enterdoor(*c.telnet);
            callers_.push_back(std::move(c));
        }
        double idle = idlecore(host, opt_.idleseconds);
        std::printf("Idle, %d nodes waiting in the partner selection: %.2f %% of one core (%.2f CPU s per minute)\n",
                    nodes, 100 * idle, 60 * idle);
        callers_.clear();
    }
    std::printf("Idle, %d nodes in chats: %.2f %% of one core (%.2f CPU s per minute)\n", 2 * rows.back().chats,
                100 * rows.back().idle, 60 * rows.back().idle);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    bench::Options opt;
    std::string self = argv[0];
    opt.bindir = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    if (opt.bindir.empty()) opt.bindir = ".";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) { std::fprintf(stderr, "%s needs a value\n", a.c_str()); std::exit(2); }
            return argv[++i];
        };
        if (a == "--bin") opt.bindir = value();
        else if (a == "--keys") opt.keys = std::stoul(value());
        else if (a == "--idle") opt.idleseconds = std::stod(value());
        else if (a == "--quick") { opt.quick = true; opt.keys = 100; opt.idleseconds = 2; }
        else if (a == "--chats") {
            std::string list = value();
            for (std::size_t at = 0; at < list.size();) {
                auto comma = list.find(',', at);
                int n = std::stoi(list.substr(at, comma - at));
                if (n < 1 || n > 32) { std::fprintf(stderr, "--chats takes counts from 1 to 32\n"); return 2; }
                if (!opt.chats.empty() && n <= opt.chats.back()) { std::fprintf(stderr, "--chats takes rising counts\n"); return 2; }
                opt.chats.push_back(n);
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        }
        else if (a == "--help") {
            std::printf("usage: orvane-bench [--bin DIR] [--keys N] [--idle SECONDS] [--chats N,N,...] [--quick]\n");
            return 0;
        } else { std::fprintf(stderr, "unknown option %s (try --help)\n", a.c_str()); return 2; }
    }
    try {
        bench::Bench(opt).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
