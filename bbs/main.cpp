// orvane: the stand-in host. See README.md, "Running the host".
#include <signal.h>
#include <unistd.h>

#include "bbs/net.h"
#include <cstdio>
#include <iostream>

#include "bbs/host.h"
#include "bbs/log.h"
#include "bbs/options.h"
#include "bbs/ssh_listener.h"
#include "bbs/sysop.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = bbs::parseoptions(args);
    if (parsed.help) {
        std::cout << bbs::usage();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "orvane: " << parsed.error << "\n" << bbs::usage();
        return 2;
    }
    bbs::Options options = *parsed.options;
    if (!options.adduser.empty()) {
        try {
            return bbs::adduser(options.datadir, options.adduser, options.passwordcost, std::cin, std::cout, std::cerr);
        } catch (const std::exception& e) {
            std::cerr << "orvane: " << e.what() << "\n";
            return 1;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(options.doordir, ec)) {
        std::cerr << "orvane: --door-dir " << options.doordir << " is not a directory\n";
        return 2;
    }
    options.doordir = std::filesystem::absolute(options.doordir);
    if (!options.door.empty()) {
        options.door = std::filesystem::absolute(options.door);
        if (access(options.door.c_str(), X_OK) != 0) {
            std::cerr << "orvane: --door " << options.door << " is not an executable program\n";
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    asio::io_context io;
    try {
        bbs::Host host(io, options);
        auto ep = host.listen();
        // SSH binds before anything is printed, so that a bad --ssh leaves
        // nothing half started; its line follows the first one.
        std::unique_ptr<bbs::SshListener> ssh;
        asio::ip::tcp::endpoint sshep;
        if (options.ssh) {
            ssh = std::make_unique<bbs::SshListener>(host);
            try {
                sshep = ssh->listen(options.sshaddress, options.sshport);
            } catch (const boost::system::system_error& e) {
                std::cerr << "orvane: --ssh " << options.sshaddress << ":" << options.sshport << ": "
                          << e.code().message() << "\n";
                return 2;
            }
        }
        std::cout << "listening on " << ep.address().to_string() << ":" << ep.port() << std::endl;
        bbs::logline("listening on " + ep.address().to_string() + ":" + std::to_string(ep.port()) + " with " +
                     std::to_string(options.nodes) + " nodes, door " + host.options().door.string());
        if (ssh) {
            std::string where = sshep.address().to_string() + ":" + std::to_string(sshep.port());
            std::cout << "ssh listening on " << where << std::endl;
            bbs::logline("ssh listening on " + where);
        }
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const bbs::error_code& e, int) {
            if (e) return;
            host.shutdown([&io] { io.stop(); });
        });
        io.run();
        bbs::logline("stopped");
    } catch (const std::exception& e) {
        std::cerr << "orvane: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
