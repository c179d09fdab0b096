// The telnet protocol of one caller, apart from its socket: libtelnet with the
// host's options. The host offers echo and suppress-go-ahead (it echoes),
// binary both ways, and asks for NAWS and TTYPE. Decoded data comes out with
// Enter (CR LF, CR NUL) as one CR; a subnegotiation that overflows
// libtelnet's buffer is dropped up to its IAC SE instead of being taken as
// typed keys. Output data is IAC-escaped.
#pragma once
#include <stddef.h>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bbs/connection/enter_key.h"

namespace bbs {

class TelnetCodec {
public:
    struct Handlers {
        std::function<void(const std::uint8_t*, std::size_t)> bytes;  // decoded data
        std::function<void(int width, int height)> size;              // NAWS, at every change
        std::function<void(const std::string&)> ttype;                 // TTYPE IS
        std::function<void(const char*, std::size_t)> send;            // wire bytes for the caller
    };

    explicit TelnetCodec(Handlers handlers);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // The host's opening offers.
    void negotiate();
    // Wire bytes from the caller.
    void receive(const char* p, std::size_t n);
    // Data bytes for the caller, escaped.
    void send(const std::uint8_t* bytes, std::size_t n);

private:
    static void event(telnet_t* t, telnet_event_t* ev, void* self);
    void handle(telnet_event_t* ev);
    void data(const char* p, std::size_t n);

    Handlers h_;
    telnet_t* telnet_ = nullptr;
    EnterKey enter_;
    bool skipping_ = false;   // inside an overflowed subnegotiation
};

}  // namespace bbs
