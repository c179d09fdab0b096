// The WebSocket upgrade request as the web side passes it on, from the HTTP
// session that read it to the call it becomes (Boost.Beast's message, and
// the short name `beast` for the web folder). The web folder's own header.
#pragma once
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace bbs {

namespace beast = boost::beast;
using WebUpgrade = beast::http::request<beast::http::empty_body>;

}  // namespace bbs
