// The task kernel (INT 62h) and the node ports (INT 14h): one thin function
// per service. Each loads the registers its service takes, issues the
// interrupt and returns AX as the host leaves it. Only mailreceive (repeats
// on FFFEh), portgetc (clears AH) and portflush (yield and status in a loop)
// do anything more.
#pragma once
#include <cstdint>

#include "platform/realmem.h"
#include "platform/registers.h"
#include "protocol/codes.h"
#include "protocol/words.h"

// Kernel calls, INT 62h, function code in AH.
word taskyield();                                   // 01h
word kernelword02(word dx);                         // 02h
word kernelword03(word dx);                         // 03h
word kernelword04(word dx);                         // 04h
word taskpause(word count);                         // 05h, count in ticks
word kernelquery06();                               // 06h
word kernelfar07(FarPtr esbx, word cx);             // 07h
word kernelbx08(word bx);                           // 08h
word kernelbx09(word bx);                           // 09h
word mailpending(word mailbox);                     // 0Ah
word mailsend(word mailbox, FarPtr message, word length);      // 0Bh
word mailreceive(word mailbox, FarPtr buffer, word largest);   // 0Ch
word taskloadbegin();                               // 0Dh
word taskloadend();                                 // 0Eh
word taskload(FarPtr esbx, word cx, word dx);       // 0Fh
word kernelquery10();                               // 10h
word taskidentify(FarPtr tasktable);                // 11h
word tasktablelocate(FarPtr tasktable);             // 12h
word taskloaded();                                  // 13h
word kernelbuffer14(word bx, FarPtr dsdx, word cx); // 14h
word kernelbuffer15(word bx, FarPtr dsdx, word cx); // 15h
word kernelfar16(FarPtr esbx, word cx, word dx);    // 16h
word kernelfar17(FarPtr esbx, word cx, word dx);    // 17h
word kernelbx18(word bx);                           // 18h
// The own mailbox of the task that sent the last message this task
// received, 0 when the host sent it (a typed line, an answer, an order).
word mailsender();                                  // 19h
// A yield the host answers at the first event that concerns the task, or
// after `ticks` ticks (55 ms) at the latest: what a wait with a time-out
// calls, since a plain yield is held until an event, however long.
word taskyieldwithin(word ticks);                   // 1Ah
// Yields once, asking to be answered by the time the clock
// (platform/clock.h) reads `deadline` seconds: the yield of every wait that
// ends at a time. At most about an hour ahead; a farther deadline is asked
// for again at the next yield.
void taskyielduntil(std::int32_t deadline);

// Port calls, INT 14h, FOSSIL functions; the port is the node number.
word portsetrate(sword port, byte parameter);       // 00h
word portgetc(sword port);                          // 02h
word portstatus(sword port);                        // 03h
word portopen(sword port);                          // 04h
word portclose(sword port);                         // 05h
word portdtr(sword port, byte raise);               // 06h
word portpurgeout(sword port);                      // 09h
word portpurgein(sword port);                       // 0Ah
word portputc(sword port, byte c);                  // 0Bh
word portflowcontrol(sword port, byte mask);        // 0Fh
word portreadblock(sword port, FarPtr esdi, word count);   // 18h
word portwriteblock(sword port, FarPtr esdi, word count);  // 19h
word portinfo(sword port, FarPtr esdi, word size);         // 1Bh
word portflush(sword port);

// The host's own port functions, 40h to 46h and 48h to 4Ch.
word porthost40(word dx, word bx, word cx, word di);
void porthost41(word two[2]);                       // stores the returned BX, then AX
void porthost42(platform::Registers& regs);         // AH alone loaded
word porthost43(word dx, word bx, word cx);
void porthost44(platform::Registers& regs);         // AH alone loaded
word porthost45(word dx);
word porthost46(FarPtr esdi);
word porthost48(word dx);
word porthost49(word dx, byte al);
word porthost4a(word dx, byte al);
word porthost4b(word dx);
word porthost4c(word dx);
