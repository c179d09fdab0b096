#include "bbs/telnet/telnet_codec.h"

#include <cstring>
#include <string>

namespace bbs {

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(Handlers handlers) : h_(std::move(handlers))
{
    telnet_ = telnet_init(kOptions, &TelnetCodec::event, 0, this);
}

TelnetCodec::~TelnetCodec()
{
    if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::negotiate()
{
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetCodec::receive(const char* p, std::size_t n) { telnet_recv(telnet_, p, n); }

void TelnetCodec::send(const std::uint8_t* bytes, std::size_t n)
{
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes), n);
}

void TelnetCodec::event(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetCodec*>(self)->handle(ev); }

void TelnetCodec::handle(telnet_event_t* ev)
{
    switch (ev->type) {
    case TELNET_EV_DATA:
        if (!skipping_) data(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_SE) skipping_ = false;  // the end of an overflowed subnegotiation
        break;
    case TELNET_EV_SEND:
        if (h_.send) h_.send(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4 && h_.size) {
            int w = (static_cast<unsigned char>(ev->sub.buffer[0]) << 8) | static_cast<unsigned char>(ev->sub.buffer[1]);
            int rows = (static_cast<unsigned char>(ev->sub.buffer[2]) << 8) | static_cast<unsigned char>(ev->sub.buffer[3]);
            h_.size(w, rows);
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name && h_.ttype) h_.ttype(ev->ttype.name);
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // A subnegotiation that overflows libtelnet's buffer: the parser goes
        // back to data, so the rest of it, up to IAC SE, is dropped here
        // rather than taken as typed keys. The caller stays. Debian's
        // libtelnet leaves the error code of this event unset (reading it is
        // undefined), so only the message tells which error it is.
        if (ev->error.msg && std::strstr(ev->error.msg, "size limit")) skipping_ = true;
        break;
    default:
        break;
    }
}

void TelnetCodec::data(const char* p, std::size_t n)
{
    std::string clean = enter_.fold(p, n);
    if (!clean.empty() && h_.bytes) h_.bytes(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
}

}  // namespace bbs
