// Benchmarks of the host and the chat door on loopback: keystroke latency to
// the partner and back as echo, against a minimal relay process carrying the
// same load; CPU and wake-ups per key; pastes; idle cost; memory per door;
// a chat's keys while another caller starts doors.
//
//   orvane-bench [--bin DIR] [--cpus LIST] [--load-cpus LIST] [--seconds S] [--keys N]
//                [--idle SECONDS] [--chats N,N,...] [--callers telnet,ssh,web] [--quick]
//
// It starts the real host with the real chat door in a session of its own,
// logs on pairs of callers over real sockets (telnet, SSH, WebSocket: a host
// for each), brings each pair into a chat and prints tables in Markdown.
#include <sqlite3.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_process.h"
#include "load.h"
#include "proc.h"
#include "relay.h"
#include "ssh_client.h"
#include "stats.h"
#include "telnet_client.h"
#include "web_client.h"

using namespace std::chrono_literals;

namespace bench {
namespace {

// What carries the callers of a chat row.
enum class Via { telnet, ssh, web };

const char* nameof(Via v) { return v == Via::telnet ? "telnet" : v == Via::ssh ? "ssh" : "web"; }

struct Options {
    std::string bindir;
    std::string cpus;               // empty: every CPU the benchmark may use
    std::string loadcpus;           // the load generator's; empty: those of --cpus
    double seconds = 60;            // longest typing window of a row
    std::size_t keys = 20000;       // a row ends early once this many keys reached partners
    double idleseconds = 20;        // length of each idle window
    bool quick = false;             // smoke run: short windows, few nodes
    double lockedseconds = 10;      // `who` timed with the user base locked (a quarter of it with the base free)
    std::vector<int> chats;         // the chat counts to measure at; empty: the usual ones
    int starts = 0;                 // door starts timed each way; 0: 100 (10 with --quick)
    std::string sandbox = "on";     // --door-sandbox of the hosts that carry the chats
    std::vector<Via> vias = {Via::telnet, Via::ssh, Via::web};   // the chat rows' callers, a host each
};

const std::string kPassword = "bench-password";

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Progress on standard error: each phase as it ends, with its wall time.
class Progress {
public:
    void lap(const std::string& what)
    {
        std::fprintf(stderr, "%s: %.2f s\n", what.c_str(), since(t_));
        t_ = Clock::now();
    }

private:
    Clock::time_point t_ = Clock::now();
};

// Brings a fresh caller to the main prompt, answering the logon questions.
// An SSH caller's name came with the sign-in: the board asks no "Name: ".
void logon(Caller& c, const std::string& name)
{
    if (c.asksname()) {
        c.expect("Name: ");
        c.mark();
        c.send(name + "\r");
    }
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
        } else if (ends("(y/n) ") || ends("(Y/n) ") || ends("(y/N) ") || ends("? ") || ends("key) ")) {
            c.mark();
            c.send("y\r");
        } else {
            c.await(200);
        }
    }
    throw std::runtime_error("logon of " + name + " did not reach the prompt; saw: " + c.seen());
}

// From the main prompt into the chat door's partner prompt.
void enterdoor(Caller& c)
{
    c.mark();
    c.send("chat\r");
    c.expect("(y/N)");
    c.send("n");
    c.expect("(or 'quit') ?");
}

// Until the doors of a pair that just met have taken their ports. A key reaches
// the partner's screen only through the typist's door, once it reads the port
// (before that the host's line input holds it, and hands it to the door when
// the door takes the port); the Enter after it leaves both doors at a line's
// start, where a measured run begins.
void doorsready(Caller& a, Caller& b)
{
    for (auto [typist, partner] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        typist->mark();
        partner->mark();
        typist->send("#");
        partner->expect("#");
        typist->send("\r");
        typist->expect("\r\n");
        partner->expect("\r\n");
    }
}

// Door starts: from `chat` typed at the prompt to the door's first question,
// again and again, the door left at once each time (milliseconds).
struct Starts {
    double p50 = 0, p99 = 0;
    std::size_t count = 0;
};

// A row that says its doors are sandboxed must have run them so: the host's
// own start line decides (a sandbox the kernel refuses, or a door directory
// its user cannot enter, falls back to plain doors with a warning).
void mustbesandboxed(const HostProcess& host, const std::string& mode)
{
    if (mode == "off" || host.sandboxed()) return;
    throw std::runtime_error("the host's doors are not sandboxed, so no sandboxed row is printed (its start line: " +
                             (host.sandboxline().empty() ? std::string("none") : host.sandboxline()) +
                             "); --door-sandbox off measures plain doors");
}

Starts doorstarts(const std::string& bindir, int times, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--password-cost", "min"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostProcess host(bindir, 1, args);
    const auto mode = std::find(extra.begin(), extra.end(), "--door-sandbox");
    if (mode != extra.end() && mode + 1 != extra.end()) mustbesandboxed(host, *(mode + 1));
    TelnetClient c("127.0.0.1", host.port(), 80);
    logon(c, "Starter");
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        c.mark();
        const auto t0 = Clock::now();
        // CR LF: a lone CR would wait to see whether LF follows.
        c.send("chat\r\n");
        c.expect("(y/N)");
        ms.push_back(1e3 * std::chrono::duration<double>(Clock::now() - t0).count());
        c.send("n");
        c.expect("(or 'quit') ?");
        c.mark();
        c.send("quit\r");
        c.expect("> ");
    }
    std::sort(ms.begin(), ms.end());
    Starts s;
    s.count = ms.size();
    if (!ms.empty()) {
        s.p50 = ms[ms.size() / 2];
        s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    return s;
}

struct Chatter {
    std::unique_ptr<Caller> line;
    std::string name;
};

// One chat's keys (one caller typing 100 a second) while another caller
// starts the door again and again: the keys' delay to the partner with no
// start going on, and while the starts go on.
struct StartStall {
    Summary quiet, starting;
    int starts = 0;
};

// The keys of one measured run, gathered over its streams.
struct Tally {
    std::vector<double> partnerus, echous;
    std::size_t typed = 0, lost = 0, stray = 0;
    void add(const Stream& s)
    {
        partnerus.insert(partnerus.end(), s.partnerus.begin(), s.partnerus.end());
        echous.insert(echous.end(), s.echous.begin(), s.echous.end());
        typed += s.typedcount();
        // A key still due after the settle never came: lost as well.
        lost += s.lost + s.topartner.size() + s.toecho.size();
    }
};

// One chat's or one relay pair's two streams and two screens.
struct Pair {
    Stream a, b;
    Screen ata, atb;   // what arrives at a's socket, and at b's
    Pair(Line& fa, Line& fb, bool echoes, unsigned keystart)
        : a(fa, 0, echoes, keystart), b(fb, 1, echoes, keystart + 1), ata(fa, &b, echoes ? &a : nullptr),
          atb(fb, &a, echoes ? &b : nullptr)
    {
    }
    void into(Load& load)
    {
        load.add(&a);
        load.add(&b);
        load.add(&ata);
        load.add(&atb);
    }
    void tally(Tally& t) const
    {
        t.add(a);
        t.add(b);
        t.stray += ata.stray + atb.stray;
    }
};

struct Row {
    Via via = Via::telnet;
    int chats = 0;
    double seconds = 0;
    Summary partner, echo, relay;
    Tally door, floor;
    double hostcpu = 0, doorcpu = 0, relaycpu = 0, loadcpu = 0;       // CPU seconds in the window
    std::uint64_t hostruns = 0, doorruns = 0, relayruns = 0;           // wake-ups in the window
    std::optional<std::uint64_t> hostcalls, doorcalls;                 // system calls in the window (perf)
};

struct Paste {
    Via via = Via::telnet;
    std::size_t bytes = 0;
    double partnerseconds = 0, echoseconds = 0;
    std::size_t arrived = 0, lost = 0, stray = 0;
    double hostcpu = 0, doorcpu = 0;
    std::size_t partnerbytes = 0;   // what the partner's socket got meanwhile, screen codes and all
    bool whole() const { return arrived == bytes && lost == 0 && stray == 0; }
};

// `who` at the prompt, with the user base free and while another caller's
// logon waits for the base that another process holds locked.
struct Locked {
    Summary free, locked;
    int busyanswers = 0;   // "try again" answers the waiting caller got meanwhile
};

// The least, the median and the most of a few windows' figures.
struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.median = v[v.size() / 2];
    s.max = v.back();
    return s;
}

struct Idle {
    int nodes = 0;
    int windows = 0;
    double seconds = 0;    // each window's
    Spread core;           // fraction of one core, host and doors together
    Spread wakeups;        // per second, host and doors together
    Spread hostwakeups;    // per second, the host alone
};

// System calls of a set of processes over a window, counted by the kernel's
// raw_syscalls tracepoint through `perf stat` (when perf is there and may
// count: nullopt otherwise). Each process is counted with its threads.
class SyscallCount {
public:
    explicit SyscallCount(const std::vector<pid_t>& pids)
    {
        if (pids.empty() || ::access("/usr/bin/perf", X_OK) != 0) return;
        std::string list;
        for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
        char name[] = "/tmp/orvane-bench-perf-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) return;
        ::close(fd);
        file_ = name;
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/perf", "perf", "stat", "-e", "raw_syscalls:sys_enter", "-x,", "-o", file_.c_str(), "-p",
                    list.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // perf counts from when it has attached; give it that moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~SyscallCount()
    {
        stop();
        if (!file_.empty()) ::unlink(file_.c_str());
    }
    std::optional<std::uint64_t> stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            std::ifstream in(file_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
                if (line.empty() || line[0] < '0' || line[0] > '9') break;
                counted_ = std::stoull(line);
            }
        }
        return counted_;
    }

private:
    pid_t pid_ = -1;
    std::string file_;
    std::optional<std::uint64_t> counted_;
};

// The CPUs of LIST ("0-1", "0,2,4-5"); every CPU this process may use when
// LIST is empty.
cpu_set_t cpusof(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (list.empty()) {
        ::sched_getaffinity(0, sizeof set, &set);
        return set;
    }
    {
        for (std::size_t at = 0; at <= list.size();) {
            auto comma = list.find(',', at);
            std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            auto dash = part.find('-');
            std::size_t used = 0;
            int lo = std::stoi(part, &used);
            int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
            if (lo < 0 || hi < lo || hi >= CPU_SETSIZE) throw std::invalid_argument("bad --cpus range " + part);
            for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return set;
}

// Pins this thread, and so all it starts from then on, to `set`.
void pin(const cpu_set_t& set, const std::string& what)
{
    if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error(what + ": no such CPUs here");
}

class Bench {
public:
    explicit Bench(Options o)
        : opt_(std::move(o)), hostcpus_(cpusof(opt_.cpus)), loadcpus_(opt_.loadcpus.empty() ? hostcpus_ : cpusof(opt_.loadcpus))
    {
    }
    void run();

private:
    // A new caller of the host, over `via`, not yet logged on.
    std::unique_ptr<Caller> connect(const HostProcess& host, Via via, const std::string& name);
    // Chats go to the hosts in turn, kChatsAHost each (a host has 64 nodes at most).
    void addchats(const std::vector<HostProcess*>& hosts, Via via, int chats);
    Row measure(const std::vector<HostProcess*>& hosts, Via via, int chats);
    Paste paste(HostProcess& host, Via via, std::size_t bytes);
    Idle idle(HostProcess& host, int nodes) const;
    // The load generator types and reads on its own CPUs; what it starts
    // (host, relay) runs on the host's.
    void asload() const { pin(loadcpus_, "--load-cpus"); }
    void ashost() const { pin(hostcpus_, "--cpus"); }
    Locked lockedbase(Progress& progress) const;
    StartStall startstall(const std::string& sandbox, int starts) const;

    Options opt_;
    cpu_set_t hostcpus_, loadcpus_;
    std::vector<Chatter> callers_;
    std::string sshcipher_;   // what the SSH callers and the host agreed on
    std::string sandboxline_; // the first chat host's start line about its doors' sandbox
    static constexpr int kChatsAHost = 32;
};

std::unique_ptr<Caller> Bench::connect(const HostProcess& host, Via via, const std::string& name)
{
    switch (via) {
    case Via::ssh: {
        auto c = std::make_unique<SshClient>("127.0.0.1", host.sshport(),
                                             SshLogin{.user = name, .password = kPassword, .hostkeyfile = host.sshhostkey()}, 80);
        sshcipher_ = c->cipher();
        return c;
    }
    case Via::web: {
        // The web listener holds each address to 16 connections at once
        // (page loads and calls): 8 callers an address of 127/8.
        const std::string from = "127.0.0." + std::to_string(1 + callers_.size() / 8);
        return std::make_unique<WebClient>("127.0.0.1", host.webport(), from, 80);
    }
    case Via::telnet:
        break;
    }
    return std::make_unique<TelnetClient>("127.0.0.1", host.port(), 80);
}

void Bench::addchats(const std::vector<HostProcess*>& hosts, Via via, int chats)
{
    while (static_cast<int>(callers_.size()) < 2 * chats) {
        HostProcess& host = *hosts.at(callers_.size() / 2 / kChatsAHost);
        const std::string n = std::to_string(callers_.size());
        Chatter a{connect(host, via, "Bencha" + n), "Bencha" + n};
        callers_.push_back(std::move(a));
        Chatter b{connect(host, via, "Benchb" + n), "Benchb" + n};
        callers_.push_back(std::move(b));
        Caller& ca = *callers_[callers_.size() - 2].line;
        Caller& cb = *callers_.back().line;
        logon(ca, "Bencha" + n);
        logon(cb, "Benchb" + n);
        enterdoor(ca);
        enterdoor(cb);
        ca.mark();
        ca.send("Benchb" + n + "\r");
        ca.expect("Waiting for ready signal");
        cb.mark();
        cb.send("Bencha" + n + "\r");
        ca.expect("is ready! - ESC aborts\r\n");
        cb.expect("is ready! - ESC aborts\r\n");
        doorsready(ca, cb);
    }
    for (auto& c : callers_) c.line->drain();
}

Row Bench::measure(const std::vector<HostProcess*>& hosts, Via via, int chats)
{
    Relay relay(chats);
    std::vector<std::unique_ptr<Pair>> doors, floor;
    Load load;
    for (int i = 0; i < chats; ++i) {
        auto keystart = static_cast<unsigned>(100 + 2 * i);
        doors.push_back(std::make_unique<Pair>(*callers_[2 * i].line, *callers_[2 * i + 1].line, true, keystart));
        floor.push_back(std::make_unique<Pair>(relay.a(i), relay.b(i), false, keystart));
        doors.back()->into(load);
        floor.back()->into(load);
    }
    auto reached = [&] {
        std::size_t n = 0;
        for (auto& p : doors) n += p->a.partnerus.size() + p->b.partnerus.size();
        return n;
    };

    Row row;
    row.via = via;
    row.chats = chats;
    asload();  // perf, too, counts from the load generator's CPUs
    std::vector<pid_t> hostpids;
    for (const HostProcess* h : hosts) hostpids.push_back(h->pid());
    SyscallCount hostcalls(hostpids);
    // Every process of every door's tree: perf follows only the processes it
    // is given, and a sandboxed door is a grandchild of the host.
    std::vector<pid_t> doorpids;
    for (const HostProcess* h : hosts)
        for (const auto& tree : treesof(h->pid())) doorpids.insert(doorpids.end(), tree.begin(), tree.end());
    SyscallCount doorcalls(doorpids);
    auto usage = [&hosts] {
        Usage u;
        for (const HostProcess* h : hosts) {
            const Usage one = h->usage();
            u.host += one.host;
            u.doors += one.doors;
            u.doorcount += one.doorcount;
        }
        return u;
    };
    auto u0 = usage();
    auto r0 = cpuof(relay.pid());
    auto l0 = cpuof(::getpid());
    auto t0 = Clock::now();
    load.type([&] { return reached() >= opt_.keys; }, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.seconds)));
    auto u1 = usage();
    auto r1 = cpuof(relay.pid());
    auto l1 = cpuof(::getpid());
    row.seconds = since(t0);
    ashost();
    row.hostcalls = hostcalls.stop();
    row.doorcalls = doorcalls.stop();

    for (auto& p : doors) p->tally(row.door);
    for (auto& p : floor) p->tally(row.floor);
    row.partner = summarise(row.door.partnerus);
    row.echo = summarise(row.door.echous);
    row.relay = summarise(row.floor.partnerus);
    row.hostcpu = (u1.host - u0.host).seconds;
    row.doorcpu = (u1.doors - u0.doors).seconds;
    row.hostruns = (u1.host - u0.host).runs;
    row.doorruns = (u1.doors - u0.doors).runs;
    row.relaycpu = (r1 - r0).seconds;
    row.relayruns = (r1 - r0).runs;
    row.loadcpu = (l1 - l0).seconds;
    return row;
}

StartStall Bench::startstall(const std::string& sandbox, int starts) const
{
    HostProcess host(opt_.bindir, 3, {"--password-cost", "min", "--door-sandbox", sandbox});
    mustbesandboxed(host, sandbox);
    TelnetClient a("127.0.0.1", host.port(), 80), b("127.0.0.1", host.port(), 80), c("127.0.0.1", host.port(), 80);
    logon(a, "Typist");
    logon(b, "Partner");
    logon(c, "Starter");
    enterdoor(a);
    enterdoor(b);
    a.mark();
    a.send("Partner\r");
    a.expect("Waiting for ready signal");
    b.mark();
    b.send("Typist\r");
    a.expect("is ready! - ESC aborts\r\n");
    b.expect("is ready! - ESC aborts\r\n");
    doorsready(a, b);
    a.drain();
    b.drain();

    asload();   // the typist and the starter on the load generator's CPUs
    Pair chat(a, b, true, 500);
    Load load;
    load.add(&chat.a);   // the typist alone: 100 keys a second
    load.add(&chat.ata);
    load.add(&chat.atb);
    constexpr auto kEvery = std::chrono::milliseconds(10);
    StartStall s;
    load.type([] { return false; }, Clock::now() + 3s, kEvery);
    s.quiet = summarise(chat.a.partnerus);
    chat.a.partnerus.clear();

    // The starter's own thread: its waits for the door do not hold the typist.
    std::atomic<bool> done{false};
    std::exception_ptr failed;
    std::thread starter([&] {
        try {
            for (int i = 0; i < starts; ++i) {
                c.mark();
                c.send("chat\r\n");
                c.expect("(y/N)");
                c.send("n");
                c.expect("(or 'quit') ?");
                c.mark();
                c.send("quit\r");
                c.expect("> ");
                ++s.starts;
            }
        } catch (...) {
            failed = std::current_exception();
        }
        done = true;
    });
    load.type([&] { return done.load(); }, Clock::now() + 120s, kEvery);
    starter.join();
    ashost();
    if (failed) std::rethrow_exception(failed);
    s.starting = summarise(chat.a.partnerus);
    return s;
}

// Pastes `bytes` keys at once from the first caller of the first chat and
// checks that each arrives at the partner, and back as echo, in order.
Paste Bench::paste(HostProcess& host, Via via, std::size_t bytes)
{
    Pair chat(*callers_[0].line, *callers_[1].line, true, 900);
    Load load;
    chat.into(load);
    std::string text = keys(chat.a, bytes);
    asload();
    auto u0 = host.usage();
    auto t0 = Clock::now();
    load.paste(chat.a, text, 3000ms);
    auto u1 = host.usage();
    ashost();
    Paste p;
    p.via = via;
    p.bytes = bytes;
    p.partnerseconds = std::chrono::duration<double>(chat.a.partnerat - t0).count();
    p.echoseconds = std::chrono::duration<double>(chat.a.echoat - t0).count();
    p.arrived = chat.a.partnerus.size();
    p.lost = chat.a.lost + chat.a.topartner.size() + chat.a.toecho.size();
    p.stray = chat.ata.stray + chat.atb.stray;
    p.hostcpu = (u1.host - u0.host).seconds;
    p.doorcpu = (u1.doors - u0.doors).seconds;
    p.partnerbytes = chat.atb.bytes;
    load.endlines();
    return p;
}

// Three windows (after a second for what the last typing left to settle),
// each of --idle seconds.
Idle Bench::idle(HostProcess& host, int nodes) const
{
    constexpr int kWindows = 3;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(1.0, opt_.idleseconds)));
    std::vector<double> core, wakeups, hostwakeups;
    for (int w = 0; w < kWindows; ++w) {
        auto u0 = host.usage();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(opt_.idleseconds));
        auto u1 = host.usage();
        double wall = since(t0);
        core.push_back(((u1.host - u0.host).seconds + (u1.doors - u0.doors).seconds) / wall);
        wakeups.push_back(static_cast<double>((u1.host - u0.host).runs + (u1.doors - u0.doors).runs) / wall);
        hostwakeups.push_back(static_cast<double>((u1.host - u0.host).runs) / wall);
    }
    Idle i;
    i.nodes = nodes;
    i.windows = kWindows;
    i.seconds = opt_.idleseconds;
    i.core = spread(core);
    i.wakeups = spread(wakeups);
    i.hostwakeups = spread(hostwakeups);
    return i;
}

Locked Bench::lockedbase(Progress& progress) const
{
    HostProcess host(opt_.bindir, 2, {"--password-cost", "min"});
    TelnetClient bob("127.0.0.1", host.port(), 80);
    logon(bob, "Bob");
    progress.lap("host for the locked user base started, one caller logged on");
    auto who = [&bob](std::vector<double>& samples) {
        bob.mark();
        auto t0 = Clock::now();
        bob.send("who\r");
        bob.expect("Main> ");
        samples.push_back(1e6 * since(t0));
    };
    const double window = opt_.lockedseconds;
    std::vector<double> free, locked;
    for (auto t0 = Clock::now(); since(t0) < window / 4;) who(free);

    sqlite3* db = nullptr;
    if (sqlite3_open((host.datadir() + "/users.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot lock the user base");
    }
    TelnetClient alice("127.0.0.1", host.port(), 80);
    alice.expect("Name: ");
    alice.mark();
    alice.send("Alice\r");
    Locked out;
    for (auto t0 = Clock::now(); since(t0) < window;) {
        who(locked);
        alice.drain();
        if (alice.seen().find("try again") != std::string::npos) {
            ++out.busyanswers;  // asked again at once, so the base's worker keeps waiting
            alice.mark();
            alice.send("Alice\r");
        }
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    progress.lap("who with the user base free and locked");
    out.free = summarise(free);
    out.locked = summarise(locked);
    return out;
}

double us(double seconds, std::size_t keys) { return keys ? 1e6 * seconds / static_cast<double>(keys) : 0.0; }
const char* yes(bool met) { return met ? "yes" : "no"; }

void Bench::run()
{
    std::vector<int> sizes = opt_.quick ? std::vector<int>{1, 2} : std::vector<int>{2, 8, 32, 64};
    if (!opt_.chats.empty()) sizes = opt_.chats;
    ashost();
    const int cores = CPU_COUNT(&hostcpus_);
    char date[32];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("Orvane chat benchmark, %s: host, doors and relay on %d CPUs%s%s, load generator on %s (machine: %ld "
                "online), load average %s\n",
                date, cores, opt_.cpus.empty() ? "" : " pinned: ", opt_.cpus.c_str(),
                opt_.loadcpus.empty() ? "the same CPUs" : ("CPUs " + opt_.loadcpus).c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), loadavg().c_str());
    std::printf("Each caller types 10 keys a second; a row ends at %zu keys reaching partners or after %g s.\n\n",
                opt_.keys, opt_.seconds);

    std::vector<Row> rows;
    std::vector<Paste> pastes;
    Idle chatting;
    Memory hostmem, doormem;
    int doorcount = 0;
    Progress progress;
    // A host for each kind of caller, its listener on: the rows of one kind
    // are measured on a board that carries only them.
    for (Via via : opt_.vias) {
        std::vector<std::string> args = {"--resignal", "2", "--password-cost", "min", "--door-sandbox", opt_.sandbox};
        if (via == Via::ssh) args.insert(args.end(), {"--ssh", "127.0.0.1:0"});
        if (via == Via::web) args.insert(args.end(), {"--web", "127.0.0.1:0"});
        // More chats than one host holds go to a second (and further) host,
        // on the same CPUs.
        std::vector<std::unique_ptr<HostProcess>> owned;
        std::vector<HostProcess*> hosts;
        for (int left = sizes.back(); left > 0; left -= kChatsAHost) {
            owned.push_back(std::make_unique<HostProcess>(opt_.bindir, 2 * std::min(left, kChatsAHost), args));
            mustbesandboxed(*owned.back(), opt_.sandbox);
            hosts.push_back(owned.back().get());
        }
        HostProcess& host = *hosts.front();
        if (sandboxline_.empty()) sandboxline_ = host.sandboxline();
        const std::string kind = nameof(via);
        progress.lap(std::to_string(hosts.size()) + (hosts.size() == 1 ? " host" : " hosts") + " started, " + kind + " callers");
        for (int chats : sizes) {
            std::string what = std::to_string(chats) + (chats == 1 ? " chat" : " chats") + " over " + kind;
            addchats(hosts, via, chats);
            progress.lap(what + " in place");
            rows.push_back(measure(hosts, via, chats));
            progress.lap(what + " measured");
        }
        // Idle and memory on the first kind's board (telnet's by default).
        if (via == opt_.vias.front()) {
            chatting = idle(host, 2 * std::min(sizes.back(), kChatsAHost));
            hostmem = host.hostmemory();
            doormem = host.doormemory(doorcount);
            progress.lap("idle in chats, memory");
        }
        // A smoke run pastes a mebibyte over the first kind only.
        for (std::size_t bytes : {std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20})
            if (bytes < (std::size_t{1} << 20) || !opt_.quick || via == opt_.vias.front())
                pastes.push_back(paste(host, via, bytes));
        progress.lap("pastes over " + kind);
        callers_.clear();
        progress.lap("host ended");
    }

    Idle nobody;
    {
        HostProcess host(opt_.bindir, 4, {"--password-cost", "min"});
        progress.lap("host started, no callers");
        nobody = idle(host, 0);
        progress.lap("idle without callers");
    }

    Idle waiting;
    {
        int nodes = opt_.quick ? 8 : 64;
        HostProcess host(opt_.bindir, nodes, {"--password-cost", "min", "--door-sandbox", opt_.sandbox});
        mustbesandboxed(host, opt_.sandbox);
        for (int i = 0; i < nodes; ++i) {
            Chatter c{std::make_unique<TelnetClient>("127.0.0.1", host.port(), 80), "Waiter" + std::to_string(i)};
            logon(*c.line, c.name);
            enterdoor(*c.line);
            callers_.push_back(std::move(c));
        }
        progress.lap("host started, " + std::to_string(nodes) + " callers in the partner selection");
        waiting = idle(host, nodes);
        progress.lap("idle in the partner selection");
        callers_.clear();
    }
    progress.lap("host ended");

    Locked locked = lockedbase(progress);
    progress.lap("host ended");

    const int starts = opt_.starts > 0 ? opt_.starts : opt_.quick ? 10 : 100;
    Starts sandboxed = doorstarts(opt_.bindir, starts, {"--door-sandbox", "on"});
    Starts plain = doorstarts(opt_.bindir, starts, {"--door-sandbox", "off"});
    progress.lap("door starts");
    const int stallstarts = opt_.quick ? 10 : 30;
    StartStall stallsandboxed = startstall("on", stallstarts);
    StartStall stallplain = startstall("off", stallstarts);
    progress.lap("a chat's keys while doors start");

    std::printf("Key to partner and echo: from the key's write on the typist's socket until it has arrived, after\n"
                "its colour sequence, on the partner's socket (and back on the typist's own); relay: the same keys\n"
                "typed at the same time through a relay process of its own. Microseconds. Callers: telnet, SSH\n"
                "(libssh %s client, cipher %s) or WebSocket (Boost.Beast client), a host for each.\n\n",
                ssh_version(0), sshcipher_.empty() ? "-" : sshcipher_.c_str());
    std::printf("Doors of the chats, by the host's start line: %s\n\n", sandboxline_.empty() ? "-" : sandboxline_.c_str());
    std::printf("| callers | chats | nodes | s | keys | partner p50 | p99 | max | echo p50 | p99 | relay p50 | p99 | max | p50 ratio | p99 ratio | lost | stray |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (auto& r : rows)
        std::printf("| %s | %d | %d | %.1f | %zu | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %zu | %zu |\n",
                    nameof(r.via), r.chats, 2 * r.chats, r.seconds, r.partner.count, r.partner.p50, r.partner.p99, r.partner.max,
                    r.echo.p50, r.echo.p99, r.relay.p50, r.relay.p99, r.relay.max,
                    r.relay.p50 > 0 ? r.partner.p50 / r.relay.p50 : 0.0, r.relay.p99 > 0 ? r.partner.p99 / r.relay.p99 : 0.0,
                    r.door.lost + r.floor.lost, r.door.stray + r.floor.stray);

    std::printf("\nCPU and wake-ups (times put on a CPU, from schedstat) per key typed; the load generator's own CPU\n"
                "is that of this benchmark, which types and reads for both.\n\n");
    std::printf("| callers | chats | host µs/key | doors µs/key | host+doors µs/key | relay µs/key | ratio | host wake-ups/key | door wake-ups/key | relay wake-ups/key | host syscalls/key | door syscalls/key | load CPU, %% of a core |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (auto& r : rows) {
        double hd = us(r.hostcpu + r.doorcpu, r.door.typed), rl = us(r.relaycpu, r.floor.typed);
        auto per = [](std::uint64_t runs, std::size_t keys) { return keys ? static_cast<double>(runs) / static_cast<double>(keys) : 0.0; };
        // The count covers perf's whole window, a little longer than the typing.
        auto calls = [&](const std::optional<std::uint64_t>& n) {
            char b[32];
            if (!n) return std::string("-");
            std::snprintf(b, sizeof b, "%.1f", per(*n, r.door.typed));
            return std::string(b);
        };
        std::printf("| %s | %d | %.0f | %.0f | %.0f | %.0f | %.1f | %.2f | %.2f | %.2f | %s | %s | %.1f |\n", nameof(r.via), r.chats,
                    us(r.hostcpu, r.door.typed), us(r.doorcpu, r.door.typed), hd, rl, rl > 0 ? hd / rl : 0.0,
                    per(r.hostruns, r.door.typed), per(r.doorruns, r.door.typed), per(r.relayruns, r.floor.typed),
                    calls(r.hostcalls).c_str(), calls(r.doorcalls).c_str(), 100 * r.loadcpu / r.seconds);
    }

    std::printf("\n");
    for (auto& p : pastes)
        std::printf("Paste of %zu bytes at once over %s: %s; last byte at the partner after %.3f s, last echo after %.3f s "
                    "(%zu of %zu arrived, %zu lost, %zu stray); CPU meanwhile: host %.3f s, doors %.3f s; "
                    "%.2f bytes at the partner a pasted byte\n",
                    p.bytes, nameof(p.via), p.whole() ? "whole" : "NOT WHOLE", p.partnerseconds, p.echoseconds, p.arrived, p.bytes,
                    p.lost, p.stray, p.hostcpu, p.doorcpu,
                    p.bytes ? static_cast<double>(p.partnerbytes) / static_cast<double>(p.bytes) : 0.0);
    std::printf("\nIdle, %d windows of %.2f s each (min / median / max):\n\n", chatting.windows, chatting.seconds);
    std::printf("| idle | %% of one core, host and doors | wake-ups a second, host and doors | host wake-ups a second |\n|---|---|---|---|\n");
    auto idlerow = [](const char* what, const Idle& i) {
        std::printf("| %s | %.3f / %.3f / %.3f | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f |\n", what, 100 * i.core.min,
                    100 * i.core.median, 100 * i.core.max, i.wakeups.min, i.wakeups.median, i.wakeups.max,
                    i.hostwakeups.min, i.hostwakeups.median, i.hostwakeups.max);
    };
    idlerow("no callers", nobody);
    const std::string inchats =
        std::to_string(chatting.nodes) + " " + nameof(opt_.vias.front()) + " callers in chats, nobody typing";
    idlerow(inchats.c_str(), chatting);
    const std::string selecting = std::to_string(waiting.nodes) + " callers in the partner selection";
    idlerow(selecting.c_str(), waiting);
    std::printf("\n");
    std::printf("who at the prompt, user base free: p50 %.0f µs, max %.0f µs (%zu); while another logon waits on the "
                "locked base: p50 %.0f µs, max %.0f µs (%zu; %d busy answers to the waiting caller)\n",
                locked.free.p50, locked.free.max, locked.free.count, locked.locked.p50, locked.locked.max,
                locked.locked.count, locked.busyanswers);
    double doorpss = doorcount ? static_cast<double>(doormem.pss) / doorcount : 0.0;
    double doorprivate = doorcount ? static_cast<double>(doormem.privatekb) / doorcount : 0.0;
    std::printf("Memory with %d doors: host PSS %ld KiB, private %ld KiB; per door PSS %.0f KiB, private %.0f KiB\n",
                doorcount, hostmem.pss, hostmem.privatekb, doorpss, doorprivate);

    // The targets are read from the first kind's row of 32 chats (telnet's by
    // default; one host's worth), or its largest when it has none.
    std::size_t at = sizes.size() - 1;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == kChatsAHost) at = i;
    const Row& last = rows[at];
    std::printf("\nDoor start, from `chat` typed at the prompt to the chat door's first question, %zu starts:\n\n"
                "| doors | p50 ms | p99 ms |\n|---|---|---|\n| sandboxed | %.2f | %.2f |\n| plain processes | %.2f | %.2f |\n",
                sandboxed.count, sandboxed.p50, sandboxed.p99, plain.p50, plain.p99);
    // A key's added delay: how much longer than the median key with no start
    // going on it took to reach the partner.
    std::printf("\nA chat's keys while another caller starts the door %d times (one caller typing 100 keys a second;\n"
                "key to partner, µs; added: the delay past the median key with no start going on):\n\n"
                "| doors | keys | no start p50 | p99 | max | during starts p50 | p99 | max | added p50 | p99 | max |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n",
                stallstarts);
    auto stallrow = [](const char* what, const StartStall& st) {
        std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", what, st.starting.count,
                    st.quiet.p50, st.quiet.p99, st.quiet.max, st.starting.p50, st.starting.p99, st.starting.max,
                    st.starting.p50 - st.quiet.p50, st.starting.p99 - st.quiet.p50, st.starting.max - st.quiet.p50);
    };
    stallrow("sandboxed", stallsandboxed);
    stallrow("plain processes", stallplain);

    double hd = us(last.hostcpu + last.doorcpu, last.door.typed), rl = us(last.relaycpu, last.floor.typed);
    std::printf("\nTargets at %d chats on %d CPUs, %s callers:\n\n| target | figure | met |\n|---|---|---|\n", last.chats,
                cores, nameof(last.via));
    std::printf("| key to partner p50 at most 2x the relay's | %.0f / %.0f µs = %.2fx | %s |\n", last.partner.p50,
                last.relay.p50, last.relay.p50 > 0 ? last.partner.p50 / last.relay.p50 : 0.0,
                yes(last.partner.p50 <= 2 * last.relay.p50));
    std::printf("| key to partner p99 at most 2x the relay's | %.0f / %.0f µs = %.2fx | %s |\n", last.partner.p99,
                last.relay.p99, last.relay.p99 > 0 ? last.partner.p99 / last.relay.p99 : 0.0,
                yes(last.partner.p99 <= 2 * last.relay.p99));
    std::printf("| host + doors CPU per key at most 3x the relay's | %.0f / %.0f µs = %.1fx | %s |\n", hd, rl,
                rl > 0 ? hd / rl : 0.0, yes(hd <= 3 * rl));
    std::printf("| %d idle doors in chats under 0.5 %% of one core | %.3f %% (median) | %s |\n", chatting.nodes,
                100 * chatting.core.median, yes(chatting.core.median < 0.005));
    std::printf("| no callers: at most 1 host wake-up a second | %.1f (max of %d windows) | %s |\n",
                nobody.hostwakeups.max, nobody.windows, yes(nobody.hostwakeups.max <= 1.0));
    std::printf("| %d callers idle in chats: at most 5 wake-ups a second, host and doors | %.1f (median) | %s |\n",
                chatting.nodes, chatting.wakeups.median, yes(chatting.wakeups.median <= 5.0));
    // SSH's cost against telnet's, each on its own board, at the count the
    // other targets are read at.
    auto atcount = [&](Via v) -> const Row* {
        for (const auto& r : rows)
            if (r.via == v && r.chats == last.chats) return &r;
        return nullptr;
    };
    if (const Row *t = atcount(Via::telnet), *h = atcount(Via::ssh); t && h) {
        double tk = us(t->hostcpu, t->door.typed), hk = us(h->hostcpu, h->door.typed);
        std::printf("| host CPU per SSH key at most 1.5x a telnet key's | %.0f / %.0f µs = %.2fx | %s |\n", hk, tk,
                    tk > 0 ? hk / tk : 0.0, yes(hk <= 1.5 * tk));
    }
    std::printf("| no key of a chat more than 1 ms later while sandboxed doors start | %.0f µs added at most | %s |\n",
                stallsandboxed.starting.max - stallsandboxed.quiet.p50,
                yes(stallsandboxed.starting.max - stallsandboxed.quiet.p50 <= 1000));
    const Paste& big = pastes[2];
    std::printf("| %zu-byte paste whole in under 0.6 s | %s, %.3f s | %s |\n", big.bytes, big.whole() ? "whole" : "not whole",
                big.partnerseconds, yes(big.whole() && big.partnerseconds < 0.6));
    std::printf("| private memory per door under 1 MiB | %.0f KiB | %s |\n", doorprivate, yes(doorprivate < 1024));
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv)
{
    bench::Options opt;
    std::string self = argv[0];
    opt.bindir = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    if (opt.bindir.empty()) opt.bindir = ".";
    const char* usage =
        "usage: orvane-bench [--bin DIR] [--cpus LIST] [--load-cpus LIST] [--seconds S] [--keys N] [--idle SECONDS]\n"
        "                    [--chats N,N,...] [--callers telnet,ssh,web] [--starts N] [--door-sandbox on|off] [--quick]\n"
        "  --bin DIR        where orvane and chat are (default: beside orvane-bench)\n"
        "  --cpus LIST      pin host, doors and relay to these CPUs, e.g. 0-1 (default: all)\n"
        "  --load-cpus LIST pin the load generator (this benchmark) to these, e.g. 2-5 (default: those of --cpus)\n"
        "  --seconds S      longest typing window of a row (default 60)\n"
        "  --keys N         a row ends once N keys have reached partners (default 20000)\n"
        "  --idle SECONDS   length of each idle window (default 20)\n"
        "  --chats N,...    rising chat counts, 1 to 64, one row each, 32 a host (default 2,8,32,64)\n"
        "  --callers LIST   whose chats are measured, a host for each: telnet, ssh, web (default all three;\n"
        "                   idle, memory and the targets come from the first)\n"
        "  --starts N       door starts timed, sandboxed and plain (default 100)\n"
        "  --door-sandbox on|off  the doors of the chats and the idle nodes sandboxed or not (default on)\n"
        "  --quick          smoke run: 1 and 2 chats of each kind of caller, rows of 0.5 s, idle windows of\n"
        "                   0.25 s, a locked user base window of 0.5 s, 8 waiting nodes, the 1 MiB paste over\n"
        "                   the first kind only (--seconds, --idle and --chats still set theirs)\n";
    std::optional<double> seconds, idleseconds;   // as given, whatever their place beside --quick
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--bin") opt.bindir = value();
            else if (a == "--cpus") opt.cpus = value();
            else if (a == "--load-cpus") opt.loadcpus = value();
            else if (a == "--seconds") seconds = std::stod(value());
            else if (a == "--keys") opt.keys = std::stoul(value());
            else if (a == "--idle") idleseconds = std::stod(value());
            else if (a == "--quick") opt.quick = true;
            else if (a == "--starts") opt.starts = std::stoi(value());
            else if (a == "--door-sandbox") opt.sandbox = value();
            else if (a == "--chats") {
                std::string list = value();
                for (std::size_t at = 0; at < list.size();) {
                    auto comma = list.find(',', at);
                    int n = std::stoi(list.substr(at, comma - at));
                    if (n < 1 || n > 64) throw std::invalid_argument("--chats takes counts from 1 to 64");
                    if (!opt.chats.empty() && n <= opt.chats.back()) throw std::invalid_argument("--chats takes rising counts");
                    opt.chats.push_back(n);
                    at = comma == std::string::npos ? list.size() : comma + 1;
                }
            } else if (a == "--callers") {
                opt.vias.clear();
                std::string list = value();
                for (std::size_t at = 0; at <= list.size();) {
                    auto comma = list.find(',', at);
                    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                    std::optional<bench::Via> v;
                    for (auto k : {bench::Via::telnet, bench::Via::ssh, bench::Via::web})
                        if (name == bench::nameof(k)) v = k;
                    if (!v) throw std::invalid_argument("--callers takes telnet, ssh and web, not \"" + name + "\"");
                    if (std::find(opt.vias.begin(), opt.vias.end(), *v) != opt.vias.end())
                        throw std::invalid_argument("--callers names " + name + " twice");
                    opt.vias.push_back(*v);
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            } else if (a == "--help") {
                std::fputs(usage, stdout);
                return 0;
            } else {
                throw std::invalid_argument("unknown option " + a + " (try --help)");
            }
        }
        if (opt.quick) {
            opt.seconds = 0.5;
            opt.idleseconds = 0.25;
            opt.lockedseconds = 0.5;
        }
        opt.seconds = seconds.value_or(opt.seconds);
        opt.idleseconds = idleseconds.value_or(opt.idleseconds);
        if (opt.seconds <= 0 || opt.idleseconds <= 0 || opt.keys == 0)
            throw std::invalid_argument("--seconds, --idle and --keys want positive values");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-bench: %s\n", e.what());
        return 2;
    }
    try {
        bench::Bench(opt).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
