#include "hostdriver/telnet_peer.h"

namespace hostdriver {

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

enum State { Data, Iac, Opt, Sb, SbIac };

}  // namespace

std::string TelnetPeer::escape(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        out += c;
        if (static_cast<unsigned char>(c) == IAC) out += c;
    }
    return out;
}

std::string TelnetPeer::replies()
{
    std::string out;
    out.swap(replies_);
    return out;
}

std::string TelnetPeer::naws(int width, int height)
{
    auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    std::string sb{char(IAC), char(SB), char(OPT_NAWS)};
    for (unsigned char b : {static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w),
                            static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)}) {
        sb += char(b);
        if (b == IAC) sb += char(b);
    }
    sb += {char(IAC), char(SE)};
    return sb;
}

void TelnetPeer::negotiate(unsigned char cmd, unsigned char opt)
{
    auto reply = [&](unsigned char c) { replies_ += std::string{char(IAC), char(c), char(opt)}; };
    switch (cmd) {
    case WILL:
        reply(opt == OPT_ECHO || opt == OPT_SGA || opt == OPT_BINARY ? DO : DONT);
        break;
    case DO:
        if (opt == OPT_SGA || opt == OPT_BINARY) {
            reply(WILL);
        } else if (opt == OPT_NAWS && options_.width > 0) {
            reply(WILL);
            replies_ += naws(options_.width, options_.height);
        } else if (opt == OPT_TTYPE && !options_.ttype.empty()) {
            reply(WILL);
        } else {
            reply(WONT);
        }
        break;
    default:  // DONT and WONT need no answer from a client that agreed to nothing
        break;
    }
}

void TelnetPeer::subnegotiation(const std::string& sb)
{
    // TTYPE SEND -> TTYPE IS <type>
    if (sb.size() >= 2 && static_cast<unsigned char>(sb[0]) == OPT_TTYPE && sb[1] == 1 && !options_.ttype.empty())
        replies_ += std::string{char(IAC), char(SB), char(OPT_TTYPE), 0} + options_.ttype + std::string{char(IAC), char(SE)};
}

std::string TelnetPeer::decode(std::string_view bytes)
{
    std::string data;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        switch (state_) {
        case Data:
            if (c == IAC) state_ = Iac;
            else data += char(c);
            break;
        case Iac:
            if (c == IAC) {
                data += char(c);
                state_ = Data;
            } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                cmd_ = c;
                state_ = Opt;
            } else if (c == SB) {
                sb_.clear();
                state_ = Sb;
            } else {
                state_ = Data;
            }
            break;
        case Opt:
            negotiate(cmd_, c);
            state_ = Data;
            break;
        case Sb:
            if (c == IAC) state_ = SbIac;
            else sb_ += char(c);
            break;
        case SbIac:
            if (c == SE) {
                subnegotiation(sb_);
                state_ = Data;
            } else {
                sb_ += char(c);
                state_ = Sb;
            }
            break;
        }
    }
    return data;
}

}  // namespace hostdriver
