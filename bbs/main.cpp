// orvane: the stand-in host. See README.md, "Running the host".
//
// Exit status: 0 after a clean stop (SIGINT, SIGTERM), --help or --version;
// 2 for a bad command line; 1 when the host cannot start (a path that does
// not fit, an address that any of its listeners, telnet, web or SSH, cannot
// listen on, a data directory or log file it cannot open). The sysop's
// commands on the user base have their own (bbs/users/sysop.h). Every error
// is one line on standard error.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "bbs/asio.h"
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "bbs/charset/locale_text.h"
#include "bbs/host.h"
#include "bbs/log/log.h"
#include "bbs/options.h"
#include "bbs/connection/descriptors.h"
#include "bbs/users/sysop.h"
#include "bbs/metrics.h"
#include "bbs/movable_clock.h"
#include "bbs/web/metrics_server.h"
#include "bbs/web/web_server.h"
#include "bbs/web/web_tls.h"

namespace {

int startfailure(const std::string& what)
{
    std::cerr << "orvane: " << bbs::logcontrols(what) << "\n";
    return 1;
}

// "telnet 127.0.0.1 2323"; a listener on every address is reached on any
// of the machine's own, 127.0.0.1 among them.
std::string connecthint(const std::string& client, const asio::ip::tcp::endpoint& ep)
{
    const bool any = ep.address().is_unspecified();
    return client + " " + (any ? std::string("127.0.0.1") : ep.address().to_string()) + " " +
           std::to_string(ep.port()) + (any ? " (or this machine's address)" : "");
}

// ", door greeter /opt/doors/greeter" for each door beyond the chat.
std::string furtherdoors(const bbs::Options& o)
{
    std::string out;
    for (const auto& d : o.doors) out += ", door " + d.name + " " + bbs::logpath(d.path);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing of the host's user may ptrace the host or open its /proc
    // files (its descriptors, the arena's memfd among them, and its memory).
    prctl(PR_SET_DUMPABLE, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = bbs::parseoptions(args);
    if (parsed.help) {
        std::cout << bbs::usage();
        return 0;
    }
    if (parsed.version) {
        std::cout << bbs::versiontext() << "\n";
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "orvane: " << bbs::logcontrols(parsed.error) << "\n";
        return 2;
    }
    bbs::Options options = *parsed.options;
    if (options.sysop) {
        try {
            if (!options.logfile.empty()) bbs::logto(options.logfile);
            bbs::SysopCommand c{*options.sysop, options.sysopname, options.datadir, options.passwordcost,
                                static_cast<std::size_t>(options.minpassword), bbs::charset::localecodeset(),
                                options.sysopargument};
            return bbs::runsysop(c, std::cin, std::cout, std::cerr);
        } catch (const std::exception& e) {
            return startfailure(e.what());
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(options.doordir, ec))
        return startfailure("--door-dir '" + options.doordir.string() + "' is not a directory");
    options.doordir = std::filesystem::absolute(options.doordir).lexically_normal();
    if (!options.door.empty()) {
        options.door = std::filesystem::absolute(options.door).lexically_normal();
        if (access(options.door.c_str(), X_OK) != 0 || std::filesystem::is_directory(options.door, ec))
            return startfailure("--door '" + options.door.string() + "' is not an executable program");
    }
    for (auto& d : options.doors) {
        d.path = std::filesystem::absolute(d.path).lexically_normal();
        if (access(d.path.c_str(), X_OK) != 0 || std::filesystem::is_directory(d.path, ec))
            return startfailure("--door " + d.name + "=" + d.path.string() + ": not an executable program");
    }
    signal(SIGPIPE, SIG_IGN);
    // Every caller is a descriptor: the soft limit (often 1024) goes up to
    // the hard one, and the listeners keep a reserve below it.
    const std::size_t descriptors = bbs::raisedescriptorlimit();

    asio::io_context io;
    try {
        if (!options.logfile.empty()) bbs::logto(options.logfile);
        // The page's files first: an incomplete build is told before anything starts.
        std::shared_ptr<const bbs::WebFiles> page;
        auto webdir = options.webdir.empty() ? bbs::WebFiles::defaultdir() : options.webdir;
        if (options.webaddress) page = bbs::WebFiles::load(webdir);
        // A test of the whole program may move the board's time on
        // (bbs/movable_clock.h); anywhere else the host runs on real time.
        std::unique_ptr<bbs::MovableClock> movable;
        std::unique_ptr<bbs::ClockControl> clockcontrol;
        if (const int fd = bbs::ClockControl::fromenvironment(); fd >= 0) {
            movable = std::make_unique<bbs::MovableClock>(io);
            clockcontrol = std::make_unique<bbs::ClockControl>(io, *movable, fd);
        }
        auto hosted = movable ? std::make_unique<bbs::Host>(io, options, *movable)
                              : std::make_unique<bbs::Host>(io, options);
        bbs::Host& host = *hosted;
        // Every listener is open before the log says "started" and anything
        // is printed, so that a busy port leaves nothing half started.
        const auto ep = host.listen(page);
        const auto& listening = host.listeners().bound();
        bbs::WebServer* web = host.listeners().web();
        const bool ssh = listening.ssh.has_value();
        const asio::ip::tcp::endpoint sshep = listening.ssh.value_or(asio::ip::tcp::endpoint{});
        std::string url, bound;
        if (listening.web) {
            const auto& wep = *listening.web;
            std::string shown = wep.address().is_unspecified() ? "127.0.0.1" : wep.address().to_string();
            const std::string scheme = web->tls() ? "https://" : "http://";
            url = scheme + shown + ":" + std::to_string(wep.port()) + "/";
            bound = scheme + wep.address().to_string() + ":" + std::to_string(wep.port()) + "/";
        }
        std::unique_ptr<bbs::MetricsServer> metrics;
        std::string metricswhere;
        if (options.metricsaddress) {
            metrics = std::make_unique<bbs::MetricsServer>(io, [&host, web] { return bbs::metricstext(host, web); });
            try {
                auto mep = metrics->listen(*options.metricsaddress, options.metricsport);
                metricswhere = "http://" + mep.address().to_string() + ":" + std::to_string(mep.port()) + "/metrics";
            } catch (const std::exception& e) {
                return startfailure("--metrics " + *options.metricsaddress + ":" + std::to_string(options.metricsport) +
                                    ": " + e.what());
            }
        }
        // The doors' sandbox is probed once the rest has started: a missing
        // layer under --door-sandbox require is the last thing that can fail.
        host.preparedoors();
        // The signals are taken before anything says the board runs: a script
        // that stops it as soon as it read the port gets the clean stop.
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const bbs::error_code& e, int) {
            if (e) return;
            if (metrics) metrics->close();
            host.shutdown([&io] { io.stop(); });
        });
        asio::signal_set hangups(io, SIGHUP);
        std::function<void()> onhangup = [&] {
            hangups.async_wait([&](const bbs::error_code& e, int) {
                if (e) return;
                // Standard error has nothing to reopen; a --log file does.
                if (!options.logfile.empty()) {
                    bbs::reopenlog();
                    bbs::logline("log file reopened (SIGHUP)");
                }
                // A renewed certificate, for the connections that come next.
                if (web) web->reloadtls();
                // What `doors` says of each door, from its NAME.txt.
                host.reload();
                onhangup();
            });
        };
        onhangup();
        const std::string where = ep.address().to_string() + ":" + std::to_string(ep.port());
        const std::string sshwhere = sshep.address().to_string() + ":" + std::to_string(sshep.port());
        bbs::logline(bbs::versiontext() + " started: telnet on " + where + (ssh ? ", ssh on " + sshwhere : "") +
                     (web ? ", web on " + bound : "") + ", " + std::to_string(options.nodes) + " nodes, door " +
                     bbs::logpath(host.options().door) + furtherdoors(host.options()) + ", data " + bbs::logpath(options.datadir) +
                     ", " + std::to_string(descriptors) + " descriptors");
        if (web) bbs::logline("web page from " + bbs::logpath(webdir));
        if (web && web->tls()) bbs::logline("web: TLS with " + web->tlsabout());
        if (metrics) bbs::logline("figures at " + metricswhere);
        // A script (and the tests) read the real port from the first line on
        // standard output; a sysop at a terminal is told how to connect
        // instead, since the log on the same terminal already says where.
        if (isatty(STDOUT_FILENO)) {
            std::cout << "Callers connect with: " << connecthint("telnet", ep) << "\n";
            // Further listeners add their line here, before the last one.
            if (web) std::cout << "Browsers open: " << url << "\n";
            if (ssh) {
                bool any = sshep.address().is_unspecified();
                std::cout << "SSH callers: ssh -p " << sshep.port() << " NAME@"
                          << (any ? std::string("127.0.0.1") : sshep.address().to_string()) << "\n";
            }
            std::cout << "The board runs in the foreground; Ctrl-C stops it." << std::endl;
        } else {
            std::cout << "listening on " << where << std::endl;
            if (web) std::cout << "web listening on " << bound << std::endl;
            if (ssh) std::cout << "ssh listening on " << sshwhere << std::endl;
            if (metrics) std::cout << "metrics listening on " << metricswhere << std::endl;
        }
        // A fault in one step of the loop (a timer, one caller's bytes) is
        // logged and the loop goes on: it must not end the board for every
        // caller. A door's own calls are contained closer, in its channel.
        for (;;) {
            try {
                io.run();
                break;
            } catch (const std::exception& e) {
                bbs::logline(std::string("fault in the event loop, passed over: ") + e.what());
            }
        }
        bbs::logline("stopped");
    } catch (const std::exception& e) {
        return startfailure(e.what());
    }
    return 0;
}
