// The choice of a partner: the caller names somebody who waits in the chat
// door on another node, or gets the list of who is online. While the door
// waits for the caller's line it also takes the ready signals of other doors,
// whose callers have already chosen this one, and marks them in the list.
#include "door/partner.h"

#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "hostif/kernel_calls.h"

namespace {

constexpr int kWantsNodes = 65;         // node numbers 0 to 64
constexpr int kAnswerSize = 200;        // 199 characters and the NUL
constexpr int kShownAnswer = 33;        // what the two messages show of it
constexpr word kSelectionLimit = 1204;  // most bytes taken from the mailbox here

bool isquit(const char* text) { return sameblind(text, "quit"); }

// Waits for the caller's line. Ready signals and everything else that is not
// a line are taken from the mailbox on the way.
void waitanswer(word* wants, char* answer)
{
    HostLink& link = hostlink();
    for (;;) {
        mailreceive(link.ownmailbox, msgbufferfar(), kSelectionLimit);
        const DoorMessage& m = link.message;
        if (m.type == kTypeLeave)
            leavedoor();
        if (isreadysignal(m.text)) {
            // The low 16 bits of the number index the table, as a word:
            // "CC==65536" marks node 0. Only a node it has room for is marked.
            const word sender = readyindex(m.text);
            if (sender < kWantsNodes)
                wants[sender] = 1;
            continue;
        }
        if (m.type != kTypeText)
            continue;
        if (isquit(m.text))
            leavedoor();
        // Copied out before any request: every request reuses the buffer.
        // The host's line editor takes no longer lines; a longer one is cut.
        const std::size_t n = strnlen(m.text, kAnswerSize - 1);
        std::memcpy(answer, m.text, n);
        answer[n] = '\0';
        return;
    }
}

// One line of the list, or nothing, for node n. Returns 1 when a line was shown.
word listnode(sword n, const word* wants)
{
    char name[kNameSize];
    char activity[kActivitySize];
    char line[128];
    username(n, name);
    nodeactivity(n, activity);
    if (n < kWantsNodes && wants[n] != 0)
        std::snprintf(line, sizeof line, "Examining %d : %s (Wants to Chat!)\r", n, name);
    else if (std::strcmp(activity, kActivityInDoor) == 0)
        std::snprintf(line, sizeof line, "Examining %d : %s (in chat)\r", n, name);
    else if (name[0] == '\0' || nodehidden(n) != 0)
        return 0;
    else if (activity[0] != '\0')
        std::snprintf(line, sizeof line, "Examining %d : %s in %s\r", n, name, activity);
    else
        std::snprintf(line, sizeof line, "Examining %d : %s\r", n, name);
    hostputs(line);
    return 1;
}

// The lowest other node whose caller has the name, or -1.
sword findnode(const char* answer)
{
    const HostLink& link = hostlink();
    for (sword n = 0; n < static_cast<sword>(link.nodecount); ++n) {
        if (n == static_cast<sword>(link.node))
            continue;
        char activity[kActivitySize];
        nodeactivity(n, activity);
        if (nodehidden(n) == 1 && std::strcmp(activity, kActivityInDoor) != 0)
            continue;
        char name[kNameSize];
        username(n, name);
        if (sameblind(answer, name))
            return n;
    }
    return -1;
}

bool readyindoor(sword n)
{
    char activity[kActivitySize];
    if (nodestatus(n) != kNodeDoor)
        return false;
    nodeactivity(n, activity);
    return std::strcmp(activity, kActivityInDoor) == 0;
}

}  // namespace

bool sameblind(const char* a, const char* b)
{
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (;; ++a, ++b) {
        if (upper(static_cast<unsigned char>(*a)) != upper(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

void choosepartner()
{
    word wants[kWantsNodes] = {};
    char answer[kAnswerSize];
    char text[kAnswerSize + 64];
    const HostLink& link = hostlink();
    for (;;) {
        word listed = 0;
        hostputs("\rPress Enter for list.\r");
        hostputs("With whom will you be Chatting (or 'quit') ?");
        hostlink().message.text[0] = '\0';
        waitanswer(wants, answer);

        if (answer[0] == '\0') {
            for (sword n = 0; n < static_cast<sword>(link.nodecount); ++n)
                if (n != static_cast<sword>(link.node) && listnode(n, wants) != 0)
                    listed = 1;
            if (listed == 0)
                hostputs("No one else online!\r");
            continue;
        }

        const sword found = findnode(answer);
        answer[kShownAnswer] = '\0';
        if (found < 0) {
            std::snprintf(text, sizeof text, "Username '%s' is not logged on now.\r", answer);
            hostputs(text);
            continue;
        }
        if (readyindoor(found)) {
            partnernode = found;
            partnermailbox = nodedoormailbox(found);
            if (nodeansi(found) != 0)
                partneransi = 1;
            return;
        }
        std::snprintf(text, sizeof text, "Username '%s' is not ready to chat yet.\r", answer);
        hostputs(text);
        const word status = nodestatus(found);
        if (status == kNodePrompt || status == kNodePageable) {
            std::snprintf(text, sizeof text, "User %s wants to Chat!\r", ownname);
            hostputsto(found, text);
            hostputs("Paging user...\r");
        }
    }
}
