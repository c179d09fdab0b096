// Meeting the partner's door. Each door sends its ready signal once before it
// waits for the partner's and once after, so the two meet whichever caller
// chose first; then each waits until the partner's activity text names it.
#include "door/handshake.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "hostif/kernel_calls.h"

namespace {

constexpr word kHandshakeLimit = 1000;  // most bytes taken from the mailbox here
constexpr word kSignalArg = 5;
// The ready-wait request reads as a message whose text is the one byte 7 and
// its NUL: six bytes, the words 2, 5 and 7.
constexpr word kReadyWaitText = 7;

bool isquitline(const char* text) { return std::strncmp(text, "quit", 4) == 0; }

// The partner's door mailbox is read from its node record at every signal: a
// partner who left the door and came back has a new one. No door there, no
// signal (the re-signal sends it again).
void sendreadysignal()
{
    partnermailbox = nodedoormailbox(partnernode);
    if (partnermailbox == 0)
        return;
    HostLink& link = hostlink();
    link.message.type = kTypeText;
    link.message.arg = kSignalArg;
    const int length = std::snprintf(link.message.text, sizeof link.message.text, "%s%d", kReadyPrefix,
                                     static_cast<sword>(link.node));
    mailsend(partnermailbox, msgbufferfar(), static_cast<word>(length + 5));
}

// Asks the host for a type-3 cue after a while, so that a signal that went to
// a door not yet reading its mailbox is sent once more.
void sendreadywait()
{
    const FarPtr request = dataptr(kSlotReadyWait);
    platform::pokew(request + 0, kTypeReadyWait);
    platform::pokew(request + 2, kSignalArg);
    platform::pokew(request + 4, kReadyWaitText);
    mailsend(hostlink().hostmailbox, request, 6);
}

// Until the partner's own signal comes. The door's re-sent signal lands in the
// buffer over a type-3 cue and is not mistaken for it, and a signal from any
// other node is passed over: only the partner's readiness ends this wait. The
// words alone cannot tell a signal from a line the caller typed, so the
// signal must also come from the partner node's door (the host sends typed
// lines).
void readywait()
{
    HostLink& link = hostlink();
    for (;;) {
        mailreceive(link.ownmailbox, msgbufferfar(), kHandshakeLimit);
        const DoorMessage& m = link.message;
        if (m.type == kTypeLeave)
            leavedoor();
        if (m.type == kTypeResignal) {
            sendreadysignal();
            sendreadywait();
            continue;
        }
        if (m.type != kTypeText)
            continue;
        if (isreadysignal(m.text)) {
            const word from = mailsender();
            if (readysender(m.text) == partnernode && from != 0 && from == nodedoormailbox(partnernode))
                return;
            continue;
        }
        if (isquitline(m.text))
            leavedoor();
    }
}

[[noreturn]] void endwait(const char* text)
{
    hostputs(text);
    taskpause(1);
    leavedoor();
}

// Until the partner's activity text names this node. The partner may still be
// in its ready wait ("CChat"); anything else means it has gone, and a dropped
// carrier that it has hung up. The caller and the host can still end the wait.
void activitywait()
{
    HostLink& link = hostlink();
    char own[kActivitySize];
    std::snprintf(own, sizeof own, "CChat_%d", static_cast<sword>(link.node));
    for (;;) {
        char activity[kActivitySize];
        nodeactivity(partnernode, activity);
        if (std::strcmp(activity, own) == 0)
            return;
        if (mailpending(link.ownmailbox) != 0) {
            mailreceive(link.ownmailbox, msgbufferfar(), kHandshakeLimit);
            const DoorMessage& m = link.message;
            if (m.type == kTypeLeave)
                leavedoor();
            if (m.type == kTypeText && isquitline(m.text))
                leavedoor();
        }
        if (carrierup(partnernode) == 0)
            endwait("User hung up!\r");
        if (std::strcmp(activity, kActivityInDoor) != 0)
            endwait("User left chat!\r");
        taskyieldevent();  // the partner's text, its carrier or a message wakes it
    }
}

}  // namespace

bool isreadysignal(const char* text) { return std::strncmp(text, kReadyPrefix, kReadyPrefixLength) == 0; }

long readysender(const char* text)
{
    const char* p = text + kReadyPrefixLength;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < LONG_MAX / 10 - 10)
            value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

word readyindex(const char* text)
{
    const char* p = text + kReadyPrefixLength;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    word low = 0;  // the number modulo 65536: a word's arithmetic wraps there
    for (; *p >= '0' && *p <= '9'; ++p)
        low = static_cast<word>(low * 10u + static_cast<word>(*p - '0'));
    return negative ? static_cast<word>(0u - low) : low;
}

void meetpartner()
{
    choosepartner();
    const sword own = static_cast<sword>(hostlink().node);
    // Names without a NUL in their 32 bytes come out cut to 31 characters.
    username(partnernode, partnername);
    partnerwidth = userscreenwidth(partnernode);
    ownwidth = userscreenwidth(own);

    char line[kNameSize + 64];
    sendreadysignal();
    std::snprintf(line, sizeof line, "Waiting for ready signal from %s.\r\n", partnername);
    portputsflush(own, line);
    sendreadywait();

    readywait();

    std::snprintf(line, sizeof line, "%s is ready! - ESC aborts\r\n", partnername);
    portputsflush(own, line);
    char activity[kActivitySize];
    std::snprintf(activity, sizeof activity, "CChat_%d", partnernode);
    setownactivity(activity);
    sendreadysignal();
    activitywait();
}
