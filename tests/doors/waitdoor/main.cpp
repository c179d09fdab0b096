// A door for testing the host's yield: after the attach it waits up to two
// seconds (or as many as the door directory's "waitdoor.seconds" says) for
// a typed line the way a door written to the interface alone does (test the
// own mailbox, read the calendar time, give up the time slice), then says
// what ended the wait and ends:
//   "waiting\r"            when the wait begins
//   "line: TEXT\r"         a line came in time
//   "timed out after N s\r"  none came: N whole seconds by the calendar
// An order to leave ends it at once.
#include <cstdio>
#include <ctime>

#include "hostif/dataarea.h"
#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "platform/process.h"
#include "protocol/codes.h"

namespace {

std::time_t waitseconds()
{
    long seconds = 2;
    if (std::FILE* f = std::fopen("waitdoor.seconds", "r")) {
        if (std::fscanf(f, "%ld", &seconds) != 1 || seconds < 0) seconds = 2;
        std::fclose(f);
    }
    return static_cast<std::time_t>(seconds);
}

}  // namespace

int main()
{
    const std::time_t wait = waitseconds();
    hostattach();
    HostLink& link = hostlink();
    const FarPtr buffer = dataptr(offsetof(HostLink, msgbuffer));
    hostputs("waiting\r");
    const std::time_t start = std::time(nullptr);
    const std::time_t deadline = start + wait;
    char said[300];
    std::snprintf(said, sizeof said, "timed out after %ld s\r", 0L);
    for (;;) {
        if (mailpending(link.ownmailbox) != 0) {
            mailreceive(link.ownmailbox, buffer, 200);
            if (link.message.type == kTypeLeave)
                platform::endprocess(0);
            if (link.message.type == kTypeText) {
                std::snprintf(said, sizeof said, "line: %.200s\r", link.message.text);
                break;
            }
            continue;
        }
        const std::time_t now = std::time(nullptr);
        if (now > deadline) {
            std::snprintf(said, sizeof said, "timed out after %ld s\r", static_cast<long>(now - start));
            break;
        }
        taskyield();
    }
    hostputs(said);
    taskpause(1);
    platform::endprocess(0);
}
