// The host's command line.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbs/password.h"

namespace bbs {

struct Options {
    std::string address = "127.0.0.1";
    unsigned short port = 2323;
    int nodes = 4;
    std::filesystem::path door;       // empty: the `chat` beside orvane
    std::filesystem::path doordir = ".";
    std::filesystem::path datadir = "data";  // the user base; created when missing
    int resignal = 10;                // seconds before a ready-wait request is answered
    int idletimeout = 900;            // seconds without a byte from a caller at the host's prompts
    std::string bbsname = "Orvane BBS";   // what doors are told the BBS is called
    HashCost passwordcost = HashCost::interactive;  // work of a new password hash
    std::string adduser;              // --add-user NAME: add a user to the user base and exit
    bool ssh = false;                 // --ssh ADDR:PORT: also take SSH callers there
    std::string sshaddress;
    unsigned short sshport = 0;
};

struct ParseResult {
    std::optional<Options> options;   // set when the host is to run
    bool help = false;                // --help: usage printed, exit 0
    std::string error;                // a bad option or value: exit 2
};

ParseResult parseoptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace bbs
