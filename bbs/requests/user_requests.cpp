/*
 * Turns a door's user base call into a lookup and writes the result back into the door's memory.
 * The checked pointers, the length and the search text travel in a PendingHostCall, so the lookup
 * works from that copy and needs no arena. A call that readhostcall returns still has to reach
 * finishhostcall, even when the lookup failed, or its completion word stays unset. answerhostcall
 * runs the steps in one go for a caller that can wait for the user base.
 */
#include "bbs/requests/user_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbs/log/log.h"
#include "protocol/codes.h"
#include "protocol/records.h"

namespace bbs {

namespace {

constexpr std::uint32_t kSearchTextOffset = offsetof(UserLookup, search) - 2;  // past the search area
constexpr std::size_t kSearchRoom = sizeof(UserLookup::search);

bool eightdigits(const std::string& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<User> findsearch(UserBase& users, const std::string& text)
{
    // Eight digits are taken as a user number, so "00000042" finds user 42 while "42" is looked up
    // as a name. The fixed width also keeps stoll within range.
    if (eightdigits(text)) return users.bynumber(std::stoll(text));
    return users.byname(text);
}

void refuse(int task, const std::string& why)
{
    logline("task " + std::to_string(task) + ": user base call refused: " + why);
}

}  // namespace

std::optional<PendingHostCall> readhostcall(Arena& arena, int task, std::span<const std::uint8_t> message,
                                            bool& answered)
{
    answered = false;
    RealMemory& mem = arena.mem();
    if (message.size() < sizeof(HostCallMessage)) {
        refuse(task, "short message");
        return std::nullopt;
    }
    HostCallMessage call;
    std::memcpy(&call, message.data(), sizeof call);
    if (call.taskid != task) {
        refuse(task, "task id " + std::to_string(call.taskid) + " is not the sender's");
        return std::nullopt;
    }
    // Checked before the other pointers, because each later refusal writes to this word.
    if (!Arena::indataarea(task, call.completion, sizeof(word))) {
        refuse(task, "completion word outside the data area");
        return std::nullopt;
    }
    auto complete = [&] { mem.pokew(call.completion, 1); };

    if (!Arena::indataarea(task, call.block, sizeof(HostCallBlock))) {
        refuse(task, "block outside the data area");
        complete();
        return std::nullopt;
    }
    HostCallBlock block;
    // The block is copied once: the pointers checked below are the ones used later, whatever the
    // door writes there meanwhile.
    mem.copyout(&block, call.block, sizeof block);
    PendingHostCall pending;
    pending.task = task;
    pending.completion = call.completion;
    pending.block = call.block;
    pending.second = block.second;

    if (block.first != kCallUserBase || (block.second != kCallFindName && block.second != kCallReadUser)) {
        logline("task " + std::to_string(task) + ": unknown call " + std::to_string(block.first) + "/" +
                std::to_string(block.second));
        // An unknown call counts as answered: the door gets result 0 and its completion word,
        // where a refusal sets the completion word alone.
        finishhostcall(arena, pending, std::nullopt);
        answered = true;
        return std::nullopt;
    }
    FarPtr searchtext = block.search + kSearchTextOffset;
    if (!Arena::indataarea(task, block.datalength, sizeof(word)) ||
        !Arena::indataarea(task, searchtext, kSearchRoom)) {
        refuse(task, "length or search text outside the data area");
        complete();
        return std::nullopt;
    }
    // The door's own length word bounds the answer, so the whole buffer it claims is checked here,
    // before the lookup.
    word length = mem.peekw(block.datalength);
    if (!Arena::indataarea(task, block.data, length)) {
        refuse(task, "data buffer outside the data area");
        complete();
        return std::nullopt;
    }
    pending.data = block.data;
    pending.length = length;
    pending.search = mem.peekstr(searchtext, kSearchRoom - 1);
    return pending;
}

std::optional<User> lookuphostcall(UserBase& users, const PendingHostCall& call)
{
    // Only the find call accepts a number; the other takes eight digits as a name too.
    return call.second == kCallFindName ? findsearch(users, call.search) : users.byname(call.search);
}

void finishhostcall(Arena& arena, const PendingHostCall& call, const std::optional<User>& user)
{
    RealMemory& mem = arena.mem();
    if (user && call.second == kCallFindName) {
        if (call.length > 0) mem.pokestr(call.data, user->name, call.length);
    } else if (user) {
        // The shorter of buffer and record decides: a length of 10 gets the first 10 bytes of a
        // longer record, and 0 copies nothing.
        mem.copyin(call.data, user->record.data(), std::min<std::size_t>(call.length, user->record.size()));
    }
    mem.pokew(call.block + offsetof(HostCallBlock, result), user ? 1 : 0);
    // Set last, since a door that sees this word set may read the result and data at once.
    mem.pokew(call.completion, 1);
}

bool answerhostcall(Arena& arena, UserBase& users, int task, std::span<const std::uint8_t> message)
{
    bool answered = false;
    auto pending = readhostcall(arena, task, message, answered);
    if (!pending) return answered;
    std::optional<User> user;
    try {
        user = lookuphostcall(users, *pending);
    } catch (const sql::Error& e) {
        // Not found, as far as the door can tell; the sysop sees why.
        logline("task " + std::to_string(task) + ": user base: " + e.what());
    }
    finishhostcall(arena, *pending, user);
    return true;
}

}  // namespace bbs
