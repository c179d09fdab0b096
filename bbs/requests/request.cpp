/*
 * Decodes a request's raw message bytes, low byte first, and looks up its handler by type; a
 * missing header word reads as 0.
 */
#include "bbs/requests/request.h"

namespace bbs {

word Request::type() const
{
    // Bytes 01 02 give 0x0201; under two bytes there is no type.
    return message.bytes.size() >= 2 ? static_cast<word>(message.bytes[0] | (message.bytes[1] << 8)) : 0;
}

word Request::arg() const
{
    return message.bytes.size() >= 4 ? static_cast<word>(message.bytes[2] | (message.bytes[3] << 8)) : 0;
}

std::string Request::text() const
{
    std::string t;
    for (std::size_t i = 4; i < message.bytes.size() && message.bytes[i] != 0; ++i)
        t += static_cast<char>(message.bytes[i]);
    return t;
}

const RequestTable::Entry* RequestTable::find(word type) const
{
    auto it = handlers_.find(type);
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace bbs
