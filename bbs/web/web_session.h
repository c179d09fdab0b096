// One HTTP connection of the web server: requests one after another
// (keep-alive), each within the deadline, answered from the page's files,
// until an upgrade for /ws from this host's own page (web_origin.h) hands
// the connection to a call (web_calls.h). On a TLS port (web_tls.h) the
// connection shakes hands first; a client that speaks plain HTTP there is
// answered once that the port takes HTTPS only.
#pragma once
#include "bbs/asio.h"
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace bbs {

class WebServer;

// Serves `socket` for `server`, which the session only touches while
// `serveralive` has not expired; `keep` lives as long as the connection.
// With `tls`, the port takes TLS with that context.
void servewebsession(WebServer& server, std::weak_ptr<bool> serveralive, asio::ip::tcp::socket socket,
                     std::string peer, std::shared_ptr<void> keep, std::shared_ptr<asio::ssl::context> tls = {});

// Tells a client whose connection is not kept `line`, as an HTTP answer
// (503), before the listener closes the socket.
void webturnaway(asio::ip::tcp::socket& s, const std::string& line);

}  // namespace bbs
