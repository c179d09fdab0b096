/*
 * Answers a door's user base call in stages, checking each far pointer against the sender's data
 * area before it is used: the completion word, the block, the length and search text, then the
 * data buffer. A refusal returns false, while an unknown call or a user not found counts as
 * answered, with result 0.
 */
#include "bbs/user_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbs/log.h"
#include "host/formats.h"
#include "platform/hostprotocol.h"

namespace bbs {

namespace {

// Two less than the field's own offset, so adding it reaches `search` when the pointer stands two
// bytes into the UserLookup.
constexpr std::uint32_t kSearchTextOffset = offsetof(UserLookup, search) - 2;  // past the search area
constexpr std::size_t kSearchRoom = sizeof(UserLookup::search);

bool eightdigits(const std::string& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<User> findsearch(UserBase& users, const std::string& text)
{
    // "00000042" finds user 42, but "42" is looked up as a name. Eight digits cannot overflow the
    // conversion, and validusername refuses names that begin with a digit, so the two readings do
    // not clash.
    if (eightdigits(text)) return users.bynumber(std::stoll(text));
    return users.byname(text);
}

void refuse(int task, const std::string& why)
{
    logline("task " + std::to_string(task) + ": user base call refused: " + why);
}

}  // namespace

bool answerhostcall(Arena& arena, UserBase& users, int task, std::span<const std::uint8_t> message)
{
    RealMemory& mem = arena.mem();
    if (message.size() < sizeof(HostCallMessage)) {
        refuse(task, "short message");
        return false;
    }
    HostCallMessage call;
    std::memcpy(&call, message.data(), sizeof call);
    // The area checks below go by the sender's task number, so a message naming another task is
    // dropped before anything is written.
    if (call.taskid != task) {
        refuse(task, "task id " + std::to_string(call.taskid) + " is not the sender's");
        return false;
    }
    if (!Arena::indataarea(task, call.completion, sizeof(word))) {
        refuse(task, "completion word outside the data area");
        return false;
    }
    auto complete = [&] { mem.pokew(call.completion, 1); };

    if (!Arena::indataarea(task, call.block, sizeof(HostCallBlock))) {
        refuse(task, "block outside the data area");
        complete();
        return false;
    }
    HostCallBlock block;
    mem.copyout(&block, call.block, sizeof block);
    // The result goes in before the completion word: a door that sees itself released must find
    // the answer already there.
    auto answer = [&](word result) {
        mem.pokew(call.block + offsetof(HostCallBlock, result), result);
        complete();
    };

    if (block.first != kCallUserBase || (block.second != kCallFindName && block.second != kCallReadUser)) {
        logline("task " + std::to_string(task) + ": unknown call " + std::to_string(block.first) + "/" +
                std::to_string(block.second));
        answer(0);
        return true;
    }
    FarPtr searchtext = block.search + kSearchTextOffset;
    if (!Arena::indataarea(task, block.datalength, sizeof(word)) ||
        !Arena::indataarea(task, searchtext, kSearchRoom)) {
        refuse(task, "length or search text outside the data area");
        complete();
        return false;
    }
    word length = mem.peekw(block.datalength);
    // The length comes from the door's memory, so the buffer can be checked only once the length
    // has been read.
    if (!Arena::indataarea(task, block.data, length)) {
        refuse(task, "data buffer outside the data area");
        complete();
        return false;
    }

    std::string text = mem.peekstr(searchtext, kSearchRoom - 1);
    std::optional<User> user;
    try {
        user = block.second == kCallFindName ? findsearch(users, text) : users.byname(text);
    } catch (const sql::Error& e) {
        // Not found, as far as the door can tell; the sysop sees why.
        logline("task " + std::to_string(task) + ": user base: " + e.what());
    }
    if (!user) {
        answer(0);
        return true;
    }
    if (block.second == kCallFindName) {
        if (length > 0) mem.pokestr(block.data, user->name, length);
    } else {
        // A length below the record's size gets just the first part; a greater one leaves the rest
        // of the buffer as it was.
        mem.copyin(block.data, user->record.data(), std::min<std::size_t>(length, user->record.size()));
    }
    answer(1);
    return true;
}

}  // namespace bbs
