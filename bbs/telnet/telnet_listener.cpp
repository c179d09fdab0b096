#include "bbs/telnet/telnet_listener.h"

#include "bbs/connection/connection_texts.h"
#include "bbs/telnet/telnet.h"

namespace bbs {

void telnetturnaway(asio::ip::tcp::socket& s, const std::string& line)
{
    if (line.empty()) return;
    // One short line into an empty send buffer: the write does not block.
    error_code e;
    std::string text = line + "\r\n";
    // In non-blocking mode a full send buffer yields an error in e, which is ignored: the line may
    // be lost, but the thread never waits.
    s.non_blocking(true, e);
    s.write_some(asio::buffer(text), e);
}

TelnetListener::TelnetListener(asio::io_context& io, Reception& reception)
    : reception_(reception),
      listener_(io, reception.clock(), Listener::Setup{
                        .what = "telnet",
                        .nodes = reception.nodecount(),
                        .gate = &reception.gate(),
                        .banned = [&reception](const asio::ip::address& a) { return reception.banned(a); },
                        .take = [this](asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass) {
                            take(std::move(s), peer, std::move(pass));
                        },
                        .turnaway = telnetturnaway,
                    })
{
}

void TelnetListener::take(asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass)
{
    // A connection the pending pool drops for a newer caller is told so.
    auto made = tellwhendropped(pass, "telnet", peer);
    // Captured as a pointer, so s is moved from only if the factory runs.
    auto* socket = &s;
    bool taken = reception_.take(peer, [socket, made](Connection::Handlers h) {
        auto c = std::make_unique<TelnetConnection>(std::move(*socket), std::move(h));
        *made = c.get();
        return c;
    }, std::move(pass));
    if (taken) return;
    *made = nullptr;
    // Sent before the shutdown, after which nothing more could be written.
    telnetturnaway(s, kAllNodesBusy);
    error_code ec;
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    s.close(ec);
}

}  // namespace bbs
