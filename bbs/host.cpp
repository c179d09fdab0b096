#include "bbs/host.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "protocol/records.h"

namespace bbs {

namespace {

constexpr std::chrono::milliseconds kShutdownGrace{3000};  // the most a door has at shutdown
constexpr std::chrono::milliseconds kGoodbyeGrace{1500};   // then the callers' goodbyes go out

// Falls back to the bare name, thus relative to the working directory, when the link to the
// running program cannot be read.
std::filesystem::path besideself(const std::string& name)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(name) : self.parent_path() / name;
}

}  // namespace

Host::Host(asio::io_context& io, Options options) : Host(io, std::move(options), std::make_unique<SteadyClock>(io), nullptr) {}

Host::Host(asio::io_context& io, Options options, Clock& clock) : Host(io, std::move(options), nullptr, &clock) {}

Host::Host(asio::io_context& io, Options options, std::unique_ptr<Clock> own, Clock* clock)
    : io_(io),
      ownclock_(std::move(own)),
      clock_(clock ? *clock : *ownclock_),
      options_(std::move(options)),
      arena_(options_.nodes),
      kernel_(arena_, [&io](std::function<void()> f) { asio::post(io, std::move(f)); }),
      doors_(io, clock_, kernel_, arena_, options_.doordir, std::chrono::milliseconds(options_.leavegracems)),
      callers_(io, clock_, options_, arena_, kernel_,
               CallersHost{
                   .stopping = [this] { return stopping_; },
                   .leavedoor = [this](int task) { doors_.leave(task); },
                   .gone = [this] { checkshutdown(); },
               }),
      requests_(RequestParts{
          .io = io,
          .options = options_,
          .arena = arena_,
          .kernel = kernel_,
          .callers = callers_,
          .doors = doors_,
          .stopping = [this] { return stopping_; },
      }),
      board_(callers_, arena_, options_, [this](Node& n, const std::string& door) { return startdoor(n, door); }),
      listeners_(io, callers_, options_),
      alarm_(clock_)
{
    doors_.onended([this](int task, int, const std::string& how) { taskended(task, how); });
    if (options_.door.empty()) options_.door = besideself("chat");
    if (options_.datadir.empty()) options_.datadir = options_.doordir;
    kernel_.sethostmail([this](word mb, const Message& m) { requests_.dispatch(mb, m); });
    kernel_.setlogger([](const std::string& s) { logline(s); });
    kernel_.setclock([this] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    });
    installparts(*this);
    kernel_.setalarm([this](std::optional<std::int64_t> at) {
        if (!at) {
            alarm_.cancel();
            return;
        }
        alarm_.expires_at(Clock::time_point(std::chrono::milliseconds(*at)));
        alarm_.async_wait([this](const error_code& ec) {
            if (!ec) kernel_.expire();
        });
    });
}

Host::~Host() = default;

void Host::preparedoors()
{
    // Each further door's program is seen read-only in every sandbox, as the
    // chat door's is; each door still runs in a sandbox of its own.
    std::vector<std::filesystem::path> seen = options_.doorpaths, programs;
    for (const auto& d : options_.doors) {
        seen.push_back(d.path);
        programs.push_back(d.path);
    }
    doors_.sandbox(preparesandbox(options_.doorsandbox, options_.doordir, options_.door, seen,
                                  besideself("orvane-doorinit"), options_.datadir,
                                  static_cast<unsigned long>(options_.doormemory) << 20, options_.doordata, programs,
                                  static_cast<unsigned long>(options_.doordatasize), options_.nodes));
}

asio::ip::tcp::endpoint Host::listen(std::shared_ptr<const WebFiles> page)
{
    return listeners_.listen(std::move(page), callers_.signin()).telnet;
}

// ------------------------------------------------------------------- doors

bool Host::startdoor(Node& n, const std::string& door)
{
    // Shutting down: doors already told to leave are all there should be.
    if (n.door() || stopping_) return false;
    std::filesystem::path program = options_.door;
    if (door != kChatDoor) {
        auto it = std::find_if(options_.doors.begin(), options_.doors.end(), [&door](const auto& d) { return d.name == door; });
        if (it == options_.doors.end()) return false;
        program = it->path;
    }
    int t = doors_.spawn(program, n.number, 0);
    if (t == 0) return false;
    const word mailbox = kernel_.task(t)->mailbox;
    // The caller is in the door from now on: what they type waits for it at
    // their port while a sandboxed door's start goes on off the loop.
    callers_.doorstarted(n, t, mailbox, door == kChatDoor ? std::string(kActivityDoor) : "in the " + door + " door");
    const int number = n.number;
    const std::string what = (door == kChatDoor ? std::string() : door + " ") + program.filename().string();
    doors_.whenstarted(t, [this, number, t, what](const std::string& error) {
        if (error.empty()) {
            logline(nodename(number) + ": door start " + what + " (task " + std::to_string(t) + ", pid " +
                    std::to_string(doors_.pid(t)) + ")");
            return;
        }
        // As a start that failed at once: the door's end then brings the prompt back.
        callers_.write(number, "The door could not be started.\r\n");
    });
    StartupMessage m{};
    m.type = kTypeStart;
    m.node = static_cast<word>(n.number);
    m.ownmailbox = mailbox;
    m.hostmailbox = Kernel::nodemailbox(n.number);
    m.usertable = arena_.usertable();
    m.nodetable = arena_.nodetable();
    m.nodecount = static_cast<word>(callers_.nodecount());
    m.hostextra = FarPtr{};
    doors_.poststart(t, m);
    return true;
}

void Host::taskended(int task, const std::string& how)
{
    requests_.taskended(task);
    callers_.taskended(task, how);
    checkshutdown();
}

// ------------------------------------------------------------- the loop

void Host::shutdown(std::function<void()> done)
{
    if (stopping_) return;
    stopping_ = true;
    stopped_ = std::move(done);
    logline("shutting down");
    listeners_.close();
    doors_.shorten(kShutdownGrace);
    doors_.leaveall();
    callers_.sendoffall("\r\nThe host is shutting down. Goodbye.\r\n", "host shutdown");
    stoptimer_ = std::make_unique<Timer>(clock_);
    // Every door has had its grace by then, and the callers their goodbye.
    stoptimer_->expires_after(doors_.grace() + kGoodbyeGrace);
    stoptimer_->async_wait([this](const error_code& e) {
        if (e || !stopped_) return;
        auto f = std::move(stopped_);
        stopped_ = nullptr;
        f();
    });
    checkshutdown();
}

void Host::checkshutdown()
{
    if (!stopping_ || !stopped_) return;
    if (!doors_.empty() || callers_.anyconnected()) return;
    auto f = std::move(stopped_);
    stopped_ = nullptr;
    // Posted, not called: this may run inside a callback from the doors or the callers.
    asio::post(io_, f);
}

}  // namespace bbs
