// What a browser's or a script's bytes meet first on the web port: Boost.Beast's
// HTTP request parser with the web server's bounds, the host's checks of a
// request (the path, the Origin against the Host), and after an upgrade to a
// call Beast's WebSocket server with the call's bounds, reading frames until
// the stream ends, each text message through the page's control parser.
//
// The input is the stream as a client sends it: requests one after another
// (keep-alive), and after an upgrade the WebSocket frames. Beast's test
// stream stands in for the socket, so no system call is made. Beast is the
// web folder's own; this harness of its insides drives Beast directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/asio.h"
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bbs/web/web_control.h"
#include "bbs/web/web_limits.h"
#include "bbs/web/web_origin.h"
#include "bbs/web/web_upgrade.h"  // the upgrade request as the web folder holds it

namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

void require(bool ok)
{
    if (!ok) std::abort();
}

// A call's WebSocket over the bytes that follow its upgrade request.
void call(const bbs::WebUpgrade& request, std::string_view frames)
{
    asio::io_context io;
    boost::beast::test::stream server(io), client(io);
    server.connect(client);
    client.write_size(frames.size() + 1);
    bbs::error_code ec;
    asio::write(client, asio::buffer(frames.data(), frames.size()), ec);
    client.close();  // then the client is gone: every read ends

    const bbs::WebLimits limits;
    websocket::stream<boost::beast::test::stream&> ws(server);
    ws.read_message_max(limits.message);
    ws.auto_fragment(false);
    ws.accept(request, ec);
    if (ec) return;
    for (int messages = 0; messages < 10000; ++messages) {
        boost::beast::flat_buffer in;
        ws.read(in, ec);
        if (ec) break;
        require(in.size() <= limits.message);
        auto data = in.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!ws.got_binary()) {
            auto r = bbs::parsecontrol(text);
            if (r) require(r->cols >= 0 && r->cols <= 10000 && r->rows >= 0 && r->rows <= 10000);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const bbs::WebServerLimits limits;
    const std::vector<std::string> lists[] = {{}, {"none"}, {"https://bbs.example.org", "none"}};
    // Requests one after another, as keep-alive brings them.
    for (int requests = 0; requests < 64 && !rest.empty(); ++requests) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header));
        parser.body_limit(0);
        parser.eager(true);
        bbs::error_code ec;
        std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
        if (!ec && !parser.is_done()) parser.put_eof(ec);
        if (ec || !parser.is_header_done()) return 0;
        require(used <= rest.size());
        rest.remove_prefix(used);
        auto& req = parser.get();
        const std::string origin(req[http::field::origin]);
        const std::string host(req[http::field::host]);
        for (const auto& allowed : lists) {
            const bool ok = bbs::originallowed(origin, host, allowed);
            (void)bbs::hostallowed(host, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 8023), allowed);
            // Without an Origin only "none" lets a call in.
            if (origin.empty()) require(ok == (allowed.size() > 1 || (allowed.size() == 1 && allowed[0] == "none")));
        }
        require(bbs::normalorigin(origin).size() <= origin.size() + 1);
        if (websocket::is_upgrade(req)) {
            call(parser.release(), rest);
            return 0;
        }
        if (!req.keep_alive()) return 0;
    }
    return 0;
}
