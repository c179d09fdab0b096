// A door as its authors wrote them against the door kit's first include
// paths (the door authors' guide showed these four): it must keep building,
// in this tree and against an installed kit, whatever the host interface's
// own folders are called now. So its includes are never brought up to date.
// It greets, shows back one line and ends, as the greeter does.
#include "host/hostlink.h"
#include "host/kernel.h"
#include "host/requests.h"
#include "platform/process.h"

int main()
{
    hostattach();
    hostprintf("Old-path door on node %d says hello, %s.\r", hostlink().node, hostlink().username);
    char line[80];
    hostgets(line, sizeof line - 1);
    hostprintf("Old-path door got: %s\r", line);
    taskpause(1);
    platform::endprocess(0);
}
