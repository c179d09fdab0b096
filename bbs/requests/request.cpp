#include "bbs/requests/request.h"

#include <stdexcept>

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

void RequestTable::add(word type, Row row, Handler h)
{
    if (has(row.from, From::owntask) && row.taskid + sizeof(word) > row.least)
        throw std::logic_error("request type " + std::to_string(type) + ": its task id lies past its least size");
    handlers_[type] = Entry{row, std::move(h)};
}

const RequestTable::Entry* RequestTable::find(word type) const
{
    auto it = handlers_.find(type);
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace bbs
