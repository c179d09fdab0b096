// The smallest door: greets its caller, reads one typed line, shows it back
// and ends. Loaded as a child task, it attaches with its parent's start
// message, so it runs on the same node and reads the same mailbox.
#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "hostif/request_calls.h"
#include "platform/process.h"

int main()
{
    hostattach();
    hostprintf("Greeter on node %d says hello, %s.\r", hostlink().node, hostlink().username);
    hostputs("Greeter: type a line and Enter to end.\r");
    char line[80];
    hostgets(line, sizeof line - 1);
    hostprintf("Greeter got: %s\r", line);
    taskpause(1);
    platform::endprocess(0);
}
