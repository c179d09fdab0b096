// One HTTP connection of the web server: requests one after another
// (keep-alive), each within the deadline, answered from the page's files,
// until an upgrade for /ws from this host's own page (web_origin.h) hands
// the connection to a call (web_calls.h).
#pragma once
#include "bbs/net.h"
#include <memory>
#include <string>

namespace bbs {

class WebServer;

// Serves `socket` for `server`, which the session only touches while
// `serveralive` has not expired; `keep` lives as long as the connection.
void servewebsession(WebServer& server, std::weak_ptr<bool> serveralive, asio::ip::tcp::socket socket,
                     std::string peer, std::shared_ptr<void> keep);

// Tells a client whose connection is not kept `line`, as an HTTP answer
// (503), before the listener closes the socket.
void webturnaway(asio::ip::tcp::socket& s, const std::string& line);

}  // namespace bbs
