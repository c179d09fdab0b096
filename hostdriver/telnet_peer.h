// The client side of telnet as an ordinary terminal program speaks it, with
// no socket: the tests' callers and the benchmark's callers feed it what the
// host sent and send on what it answers. It agrees to the host's echo, SGA
// and binary, offers SGA and binary, reports a window size by NAWS (refused
// when the width is 0) and a terminal type when it has one, and refuses the
// rest.
#pragma once
#include <string>
#include <string_view>

namespace hostdriver {

struct TelnetPeerOptions {
    int width = 80;       // 0: WONT NAWS
    int height = 24;
    std::string ttype;    // empty: WONT TTYPE
};

class TelnetPeer {
public:
    explicit TelnetPeer(TelnetPeerOptions options = {}) : options_(std::move(options)) {}

    // Takes bytes from the host; returns the data in them (IAC IAC as one
    // 255). Answers to the host's commands pile up for replies().
    std::string decode(std::string_view bytes);
    // What to send the host now, and forgets it.
    std::string replies();
    // Data for the host, with IAC doubled.
    static std::string escape(std::string_view data);
    // The NAWS report of a window size, as a client sends it at the start
    // and whenever its window is resized.
    static std::string naws(int width, int height);

private:
    void negotiate(unsigned char cmd, unsigned char opt);
    void subnegotiation(const std::string& sb);

    TelnetPeerOptions options_;
    int state_ = 0;
    unsigned char cmd_ = 0;
    std::string sb_;
    std::string replies_;
};

}  // namespace hostdriver
