// The host's further requests. Each is built in the one message buffer (the
// type-28 call has slots of its own), sent with mailsend, and every answer is
// read from the own mailbox into the same buffer.
#include "hostif/request_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostif/kernel_calls.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

FarPtr msgptr() { return dataptr(offsetof(HostLink, msgbuffer)); }
DoorMessage& message() { return hostlink().message; }

// A type-8 message during any wait ends the task at once, without a word.
void leaveonorder()
{
    if (message().type == kTypeLeave) platform::endprocess(0);
}

// The length of the text of the message last received with `limit`: up to its
// NUL, or, when the sender left none, up to the end of what the limit let in
// (the bytes past it are stale).
std::size_t receivedlength(word limit)
{
    std::size_t room = limit > 4 ? std::size_t{limit} - 4 : 0;
    return strnlen(message().text, std::min(room, sizeof message().text));
}

// Copies `length` characters of the received text and a NUL to `destination`.
word copytext(char* destination, std::size_t length)
{
    std::memcpy(destination, message().text, length);
    destination[length] = '\0';
    return static_cast<word>(length);
}

// Puts a text into the buffer at offset 4, cut so that it and `suffix` fit.
std::size_t filltext(const char* text, const char* suffix)
{
    std::size_t extra = std::strlen(suffix);
    std::size_t length = strnlen(text, kMsgTextRoom - extra);
    std::memmove(message().text, text, length);  // a caller may pass the buffer's own text
    std::memcpy(message().text + length, suffix, extra);
    length += extra;
    message().text[length] = '\0';
    return length;
}

word sendtext(word mailbox, word type, const char* text, const char* suffix)
{
    std::size_t length = filltext(text, suffix);
    message().arg = hostlink().node;
    message().type = type;
    mailsend(mailbox, msgptr(), static_cast<word>(length + 5));
    return static_cast<word>(length);
}

// Yields until the host has set the completion word, reading it anew each time.
void waitcompletion(FarPtr completion)
{
    while (platform::peekw(completion) == 0) taskyield();
}

WideRequest& widerequest() { return *reinterpret_cast<WideRequest*>(hostlink().msgbuffer); }

}  // namespace

word hostsignal(word mailbox, word type, word value)
{
    message().type = type;
    message().arg = value;
    return mailsend(mailbox, msgptr(), 4);
}

word hostquery(word request, word answer, word limit)
{
    message().type = request;
    mailsend(hostlink().hostmailbox, msgptr(), 2);
    for (;;) {
        mailreceive(hostlink().ownmailbox, msgptr(), limit);
        leaveonorder();
        if (message().type == answer) return message().arg;
    }
}

word hostquerypoll()
{
    for (;;) {
        word answer = hostquery(kTypeLoadQuery, kTypeLoadAnswer, kLimitLoad);
        if (static_cast<sword>(answer) >= 0x4000) return answer;
        taskyield();
    }
}

word hostquerytext(word request, word answer, char* destination)
{
    message().type = request;
    mailsend(hostlink().hostmailbox, msgptr(), 2);
    std::int32_t deadline = platform::timeofday() + kQueryTextSeconds;
    do {
        if (mailpending(hostlink().ownmailbox)) {
            mailreceive(hostlink().ownmailbox, msgptr(), kLimitText);
            leaveonorder();
        } else if (platform::timeofday() > deadline) {
            message().type = answer;
            message().text[0] = '\0';
        } else {
            taskyielduntil(deadline + 1);
        }
    } while (message().type != answer);
    std::size_t length = std::min(receivedlength(kLimitText), kQueryTextRoom - 1);
    return copytext(destination, length);
}

word hostposttext(const char* text) { return sendtext(kMailboxHost, kTypePostText, text, ""); }

word hostputsline(const char* text) { return sendtext(kMailboxHost, kTypeText, text, "\r"); }

word mailputs(const char* text, word mailbox) { return sendtext(mailbox, kTypeText, text, ""); }

namespace {

// A received line, cut after `maximum` characters (compared unsigned).
word takeline(char* destination, word maximum)
{
    std::size_t length = std::min(receivedlength(kLimitLine), std::size_t{maximum});
    return copytext(destination, length);
}

}  // namespace

word hostgets(char* destination, word maximum)
{
    message().text[0] = '\0';
    do {
        mailreceive(hostlink().ownmailbox, msgptr(), kLimitLine);
        leaveonorder();
    } while (message().type != kTypeText);
    return takeline(destination, maximum);
}

sword hostgetswithin(char* destination, word maximum, sword seconds)
{
    std::int32_t deadline = platform::timeofday() + std::int32_t{seconds};
    message().text[0] = '\0';
    while (platform::timeofday() < deadline) {
        if (mailpending(hostlink().ownmailbox)) {
            mailreceive(hostlink().ownmailbox, msgptr(), kLimitLine);
            leaveonorder();
            if (message().type == kTypeText) return static_cast<sword>(takeline(destination, maximum));
        }
        taskyielduntil(deadline);
    }
    return -1;
}

word hostwiderequest(word type, word node, word value)
{
    WideRequest& request = widerequest();
    request.type = type;
    request.node = node;
    request.value = value;
    return mailsend(kMailboxHost, msgptr(), sizeof(WideRequest));
}

void hostwidecall(word first, word value, dword value32)
{
    FarPtr completion = dataptr(kSlotCompletion);
    WideRequest& request = widerequest();
    request.type = kTypeWideCall;
    request.value = value;
    request.first = first;
    request.taskid = hostlink().taskid;
    request.value32 = value32;
    request.completion = completion;
    platform::pokew(completion, 0);
    mailsend(kMailboxHost, msgptr(), sizeof(WideRequest));
    waitcompletion(completion);
}

word hostcall(word first, word second, FarPtr data, FarPtr datalength, FarPtr search, word last)
{
    FarPtr blockptr = dataptr(kSlotCallBlock);
    FarPtr messageptr = dataptr(kSlotCallMessage);
    FarPtr completion = dataptr(kSlotCompletion);
    auto& block = platform::memory().at<HostCallBlock>(blockptr);
    block.first = first;
    block.second = second;
    block.data = data;
    block.datalength = datalength;
    block.search = search;
    block.last = last;
    auto& call = platform::memory().at<HostCallMessage>(messageptr);
    call.type = kTypeHostCall;
    call.block = blockptr;
    call.taskid = hostlink().taskid;
    call.completion = completion;
    platform::pokew(completion, 0);
    mailsend(kMailboxHost, messageptr, sizeof(HostCallMessage));
    waitcompletion(completion);
    return platform::memory().at<HostCallBlock>(blockptr).result;
}

namespace {

// The number a name begins with, as a signed 16-bit value (wrapping as the
// 16-bit conversion does).
sword leadingnumber(const char* text)
{
    word n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) n = static_cast<word>(n * 10 + (*text - '0'));
    return static_cast<sword>(n);
}

void setsearch(UserLookup& lookup, const char* text)
{
    std::size_t length = strnlen(text, sizeof lookup.search - 1);
    std::memcpy(lookup.search, text, length);
    lookup.search[length] = '\0';
}

}  // namespace

word finduser(const char* text, UserRecord* destination)
{
    FarPtr lookupptr = dataptr(kSlotLookup);
    FarPtr data = dataptr(kSlotUserData);
    auto& lookup = platform::memory().at<UserLookup>(lookupptr);
    // The host writes into the destination through a far pointer, so the
    // caller's record goes through the slot and comes back at the end.
    platform::memory().copyin(data, destination, sizeof(UserRecord));

    std::size_t length = strnlen(text, sizeof lookup.name - 1);
    std::memcpy(lookup.name, text, length);
    lookup.name[length] = '\0';

    if (lookup.name[0] >= '0' && lookup.name[0] <= '9') {
        char number[sizeof lookup.search];
        std::snprintf(number, sizeof number, "%08d", int{leadingnumber(lookup.name)});
        setsearch(lookup, number);
    } else {
        setsearch(lookup, lookup.name);
    }

    lookup.datalength = kFindNameLength;
    word found = hostcall(kCallUserBase, kCallFindName, data, lookupptr, lookupptr + 2, 0);
    if (found == 1) {
        std::string name = platform::peekstr(data, sizeof lookup.name - 1);
        std::memcpy(lookup.name, name.c_str(), name.size() + 1);
    }
    setsearch(lookup, lookup.name);
    lookup.datalength = sizeof(UserRecord);
    word result = hostcall(kCallUserBase, kCallReadUser, data, lookupptr, lookupptr + 2, 0);
    platform::memory().copyout(destination, data, sizeof(UserRecord));
    return result;
}

word loadtask(const char* program, word cx)
{
    FarPtr name = dataptr(kSlotProgram);
    platform::pokestr(name, program, kProgramRoom);

    taskloadbegin();
    while (mailpending(kMailboxStart)) taskyield();
    mailsend(kMailboxStart, dataptr(offsetof(HostLink, startmessage)), sizeof(StartupMessage));
    word loaded = taskload(name, cx, kLoadDx);
    taskloadend();

    word task = 0;
    if (loaded == kLoaded) {
        while ((task = taskloaded()) == 0) taskyield();
    }
    if (loaded != kLoaded || static_cast<sword>(task) < 0) {
        hostprintf("Cannot load loadtask\r");
        platform::endprocess(0);
    }

    FarPtr record = hostlink().tasktable + std::uint32_t{task} * sizeof(TaskRecord);
    while (platform::peekw(record + offsetof(TaskRecord, state)) != kTaskEnded) {
        if ((portstatus(static_cast<sword>(hostlink().node)) & kPortCarrier) == 0) {
            taskpause(3);
            platform::endprocess(0);
        }
        taskyield();
    }
    return task;
}
