// The host's command line: `--opt value` or `--opt=value`, one table of
// options (options.cpp) that serves the parser and --help alike.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbs/sandbox/sandbox.h"
#include "bbs/users/password.h"
#include "bbs/users/sysop.h"

namespace bbs {

struct Options {
    std::string address = "127.0.0.1";
    unsigned short port = 2323;
    int nodes = 4;
    std::filesystem::path door;       // empty: the `chat` beside orvane
    // Further doors (--door NAME=PATH), each started by typing its NAME at the
    // prompt, and the line `doors` shows of a door (--door-info NAME=TEXT).
    struct NamedDoor {
        std::string name;
        std::filesystem::path path;
    };
    std::vector<NamedDoor> doors;
    std::vector<std::pair<std::string, std::string>> doorinfo;
    std::filesystem::path doordir = ".";
    SandboxMode doorsandbox = SandboxMode::on;       // --door-sandbox
    std::vector<std::filesystem::path> doorpaths;    // --door-path: further paths doors see, read-only
    std::filesystem::path doordata;                  // --door-data: the doors' data areas, one per program
    int doordatasize = static_cast<int>(kDoorDataSize);                          // --door-data-size, MiB: each area's file system (0: none)
    int doormemory = static_cast<int>(kSandboxMemory >> 20);   // --door-memory, MiB: each sandbox's
    std::filesystem::path datadir = "data";  // the user base; created when missing
    int resignal = 10;                // seconds before a ready-wait request is answered
    int idletimeout = 900;            // seconds without a byte from a caller, anywhere (doors too)
    int logontimeout = 120;           // seconds a connection has to finish its logon
    int maxperaddress = 4;            // connections at once from one address (0: no limit)
    bool limitloopback = false;       // --max-per-address given: loopback is held to it too
    int faildelayms = 1000;           // wait after a first failed password, doubling per failure
    int faildelaymaxms = 30000;       // the longest such wait
    int leavegracems = 5000;          // a door this long past an order to leave, or its channel, is killed
    int messagerate = 5;              // pages and messages a caller may send in 10 seconds (0: no limit)
    int registrationsperhour = 10;    // new users one network may register in an hour (0: no bound)
    bool limitregistrationsloopback = false;  // --registrations-per-hour given: loopback is held to it too
    int ipv4network = 24;             // the bits of an IPv4 address that name its network
    int ipv6network = 64;             // the bits of an IPv6 address that name its network
    std::string bbsname = "Orvane BBS";   // what doors are told the BBS is called
    HashCost passwordcost = HashCost::interactive;  // work of a new password hash
    // The sysop's commands on the user base (bbs/users/sysop.h): at most one, then exit.
    std::optional<SysopCommand::Action> sysop;
    std::string sysopname;            // the NAME of --add-user, --set-password, --delete-user, --grant-sysop, …
    std::string sysopargument;        // the FILE of --add-key, the FINGERPRINT of --remove-key
    std::string registration;         // --registration open|closed; empty: as the user base keeps it
    bool listusers = false;           // --list-users
    bool sysopclash = false;          // more than one of them given
    int minpassword = 8;              // characters a new password has at least
    std::filesystem::path logfile;    // --log FILE: the log goes here too (appended)
    bool traceports = false;          // --trace-ports: log each hand-over of a port
    // Browser callers (--web): off unless an address is given.
    std::optional<std::string> webaddress;
    unsigned short webport = 0;
    std::vector<std::string> weborigins;  // pages allowed to call; empty: this host's own
    std::filesystem::path webdir;     // the page's files; empty: share/orvane/web beside bin/
    std::filesystem::path webcert;    // --web-cert: TLS on the web port, the certificate chain (PEM)
    std::filesystem::path webkey;     // --web-key: its private key (PEM)
    std::optional<std::string> metricsaddress;   // --metrics: serve /metrics here (off unless given)
    unsigned short metricsport = 0;
    bool ssh = false;                 // --ssh ADDR:PORT: also take SSH callers there
    std::string sshaddress;
    unsigned short sshport = 0;
};

struct ParseResult {
    std::optional<Options> options;   // set when the host is to run
    bool help = false;                // --help: usage printed, exit 0
    bool version = false;             // --version: version printed, exit 0
    std::string error;                // a bad option or value, one line: exit 2
};

ParseResult parseoptions(const std::vector<std::string>& args);
std::string usage();                  // --help, within 80 columns
std::string versiontext();            // --version: "orvane X.Y.Z"

}  // namespace bbs
