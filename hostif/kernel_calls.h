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

// Kernel calls, INT 62h, function code in AH (the code beside each).
word taskyield();                                   // 01h
word taskpause(word count);                         // 05h, count in ticks
word mailpending(word mailbox);                     // 0Ah
word mailsend(word mailbox, FarPtr message, word length);      // 0Bh
word mailreceive(word mailbox, FarPtr buffer, word largest);   // 0Ch
word taskloadbegin();                               // 0Dh
word taskloadend();                                 // 0Eh
word taskload(FarPtr esbx, word cx, word dx);       // 0Fh
word taskidentify(FarPtr tasktable);                // 11h
word tasktablelocate(FarPtr tasktable);             // 12h
word taskloaded();                                  // 13h
// The own mailbox of the task that sent the last message this task
// received, 0 when the host sent it (a typed line, an answer, an order).
word mailsender();                                  // 19h
// A yield the host answers at the first event that concerns the task, or
// after `ticks` ticks (55 ms) at the latest: what a wait with a time-out
// may call, for a time finer than the second a plain yield behind an empty
// mailbox test is bounded by.
word taskyieldwithin(word ticks);                   // 1Ah
// A yield the host answers at the first event that concerns the task and
// never by the clock: what a wait without a time-out calls (a key, the
// partner, an order to leave), so that it costs no wake-up while nothing
// happens, whatever it tested before.
word taskyieldevent();                              // 1Bh
// Yields once, asking to be answered by the time the clock
// (platform/clock.h) reads `deadline` seconds: the yield of every wait that
// ends at a time. At most about an hour ahead; a farther deadline is asked
// for again at the next yield.
void taskyielduntil(std::int32_t deadline);

// The kernel functions no door calls. The host reserves them: this one
// answers each with AX = 0 and changes nothing (an extension of the host
// gives one a meaning, Kernel::setkernelfunction), so their code is all a
// name can say. Each loads the registers its code takes (named beside it)
// and returns AX; DS is the own data segment but for 14h and 15h, where it
// is the buffer's.
word kernelreserved02(word dx);                     // 02h: DX
word kernelreserved03(word dx);                     // 03h: DX
word kernelreserved04(word dx);                     // 04h: DX
word kernelreserved06();                            // 06h
word kernelreserved07(FarPtr esbx, word cx);        // 07h: ES:BX, CX
word kernelreserved08(word bx);                     // 08h: BX
word kernelreserved09(word bx);                     // 09h: BX
word kernelreserved10();                            // 10h
word kernelreserved14(word bx, FarPtr dsdx, word cx);   // 14h: BX, DS:DX, CX
word kernelreserved15(word bx, FarPtr dsdx, word cx);   // 15h: BX, DS:DX, CX
word kernelreserved16(FarPtr esbx, word cx, word dx);   // 16h: ES:BX, CX, DX
word kernelreserved17(FarPtr esbx, word cx, word dx);   // 17h: ES:BX, CX, DX
word kernelreserved18(word bx);                     // 18h: BX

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

// The host's own port functions, 40h to 46h and 48h to 4Ch: no door calls
// them and this host answers each with AX = 0, as the reserved kernel
// functions above. AH is the code (named by the function), the arguments go
// in the registers beside them; DS stays the own data segment.
word portreserved40(word dx, word bx, word cx, word di);    // DX, BX, CX, DI
void portreserved41(word two[2]);                   // stores the returned BX, then AX
void portreserved42(platform::Registers& regs);     // AH alone loaded; the registers come back
word portreserved43(word dx, word bx, word cx);     // DX, BX, CX
void portreserved44(platform::Registers& regs);     // as 42h
word portreserved45(word dx);                       // DX
word portreserved46(FarPtr esdi);                   // ES:DI
word portreserved48(word dx);                       // DX
word portreserved49(word dx, byte al);              // DX, AL
word portreserved4a(word dx, byte al);              // DX, AL
word portreserved4b(word dx);                       // DX
word portreserved4c(word dx);                       // DX
