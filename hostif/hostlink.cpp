// Attach and the host requests of the chat door. Requests are built in the
// one message buffer of the HostLink; the kernel copies a message when it is
// sent, so the buffer is free again once mailsend returns.
#include "hostif/hostlink.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hostif/kernel_calls.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/realmem.h"

namespace {

FarPtr linkfield(std::size_t offset) { return dataptr(static_cast<word>(kSlotHostLink + offset)); }
FarPtr msgbufferptr() { return linkfield(offsetof(HostLink, msgbuffer)); }

// A type-1 text whose bytes already lie in the buffer's text.
word sendtext(word node, std::size_t length)
{
    HostLink& link = hostlink();
    link.message.arg = node;
    link.message.type = kTypeText;
    mailsend(kMailboxHost, msgbufferptr(), static_cast<word>(length + 5));
    return static_cast<word>(length);
}

word puttext(sword node, const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length <= kShortTextLimit) {
        // memmove: a caller may show (part of) the line it just received.
        std::memmove(hostlink().message.text, text, length + 1);
        return sendtext(static_cast<word>(node), length);
    }
    const word nodes[2] = {static_cast<word>(node), kNodeListEnd};
    hostputslong(text, nodes);
    return static_cast<word>(length);
}

word sendportorder(word type, sword node)
{
    HostLink& link = hostlink();
    link.message.type = type;
    link.message.arg = static_cast<word>(node);
    return mailsend(kMailboxHost, msgbufferptr(), 4);
}

}  // namespace

word hostpresent()
{
    platform::Registers r;
    r.ax = 0x8000;
    platform::interrupt(platform::kDosVector, r);
    return r.ax == kPresentAnswer ? r.bx : 0;
}

word hostattach()
{
    if (hostpresent() == 0) {
        std::fputs("Orvane BBS not running.\n", stdout);
        platform::endprocess(0);
    }
    HostLink& link = hostlink();
    const FarPtr tasktable = linkfield(offsetof(HostLink, tasktable));
    link.taskid = taskidentify(tasktable);
    tasktablelocate(tasktable);

    link.startmessage.type = 0;
    const auto deadline = static_cast<std::int32_t>(static_cast<dword>(platform::timeofday()) + kAttachSeconds);
    const FarPtr startmessage = linkfield(offsetof(HostLink, startmessage));
    while (link.startmessage.type != kTypeStart) {
        if (mailpending(kMailboxStart)) {
            mailreceive(kMailboxStart, startmessage, sizeof(StartupMessage));
            if (link.startmessage.type == kTypeLeave)
                platform::endprocess(0);
        } else {
            if (platform::timeofday() > deadline)
                platform::endprocess(0);
            taskyielduntil(deadline + 1);
        }
    }

    const StartupMessage& start = link.startmessage;
    link.ownmailbox = start.ownmailbox;
    link.hostmailbox = start.hostmailbox;
    link.nodecount = start.nodecount;
    link.nodetable = start.nodetable;
    link.usertable = start.usertable;
    link.hostextra = start.hostextra;
    link.node = start.node;
    link.ownuserrecord = link.usertable + link.node * sizeof(UserRecord);
    link.ownnoderecord = link.nodetable + link.node * sizeof(NodeRecord);
    const std::string name = platform::peekstr(link.ownuserrecord, kNameSize - 1);
    std::memset(link.username, 0, kNameSize);
    std::memcpy(link.username, name.data(), name.size());
    return link.node;
}

word hostputs(const char* text) { return puttext(static_cast<sword>(hostlink().node), text); }

word hostputsto(sword node, const char* text) { return puttext(node, text); }

namespace {

// How much of `text` (of `length` characters) the next piece takes: all of
// it when it fits the slot, else up to and including the last line end that
// fits, else as much as fits.
std::size_t piecelength(const char* text, std::size_t length)
{
    constexpr std::size_t kMost = kSlotTextRoom - 1;
    if (length <= kMost)
        return length;
    for (std::size_t n = kMost; n > 0; --n)
        if (text[n - 1] == '\r')
            return n;
    return kMost;
}

}  // namespace

void hostputslong(const char* text, const word* nodes)
{
    HostLink& link = hostlink();
    LongTextRequest& request = platform::memory().at<LongTextRequest>(dataptr(kSlotLongText));
    std::size_t count = 0;
    while (count < link.nodecount && count < kNodeListRoom - 1 && nodes[count] != kNodeListEnd) {
        request.nodes[count] = nodes[count];
        ++count;
    }
    request.nodes[count] = kNodeListEnd;

    // The host reads the text by far pointer, so it goes into the data area,
    // whose slot holds 4,095 characters: a longer text goes in pieces, each
    // a request of its own that the host has finished with before the next
    // is sent, so the pieces reach the callers in order and whole. A piece
    // ends after a line end where one fits, so that the host, which starts
    // a text of the door's on a line of its own when the cursor stands
    // inside one, shows the pieces as one text.
    const FarPtr textptr = dataptr(kSlotText);
    const FarPtr completion = dataptr(kSlotCompletion);
    std::size_t left = std::strlen(text);
    do {
        const std::size_t n = piecelength(text, left);
        platform::pokestr(textptr, std::string_view(text, n), n + 1);
        request.text = textptr;
        request.completion = completion;
        request.type = kTypeLongText;
        request.taskid = link.taskid;
        platform::pokew(completion, 0);
        mailsend(kMailboxHost, dataptr(kSlotLongText), sizeof(LongTextRequest));
        // The host writes the word while the door yields: read it anew each time.
        while (platform::peekw(completion) == 0)
            taskyield();
        text += n;
        left -= n;
    } while (left > 0);
}

word hostprintf(const char* format, ...)
{
    // Bounded by the buffer: a longer text is cut at kMsgTextRoom characters.
    char* text = hostlink().message.text;
    std::va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(text, kMsgTextRoom + 1, format, args);
    va_end(args);
    std::size_t length = 0;
    if (wanted > 0)
        length = static_cast<std::size_t>(wanted) < kMsgTextRoom ? static_cast<std::size_t>(wanted) : kMsgTextRoom;
    else
        text[0] = '\0';
    return sendtext(hostlink().node, length);
}

word takeport(sword node) { return sendportorder(kTypeTakePort, node); }

word giveport(sword node) { return sendportorder(kTypeGivePort, node); }

word allownotices()
{
    HostLink& link = hostlink();
    link.message.type = kTypeAllowNotices;
    link.message.arg = link.node;
    return mailsend(link.hostmailbox, msgbufferptr(), 4);
}
