// Thin functions over INT 62h (task kernel) and INT 14h (node ports). Each
// loads exactly the registers its service takes; the rest go in as zero.
#include "hostif/kernel_calls.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/realmem.h"

using platform::Registers;

namespace {

word ahword(byte code) { return static_cast<word>(code << 8); }

// AH = the code and DS = the own data segment; the start of every kernel
// call and of the host's own port calls that take no port.
Registers kernelregs(byte code)
{
    Registers r;
    r.ax = ahword(code);
    r.ds = platform::dataseg();
    return r;
}

word kernelcall(Registers& r)
{
    platform::interrupt(platform::kKernelVector, r);
    return r.ax;
}

// A port call: DX = port; DS stays the own data segment.
Registers portregs(byte code, sword port)
{
    Registers r;
    r.ax = ahword(code);
    r.dx = static_cast<word>(port);
    r.ds = platform::dataseg();
    return r;
}

word portcall(Registers& r)
{
    platform::interrupt(platform::kPortVector, r);
    return r.ax;
}

word kerneldx(byte code, word dx)
{
    Registers r = kernelregs(code);
    r.dx = dx;
    return kernelcall(r);
}

word kernelbx(byte code, word bx)
{
    Registers r = kernelregs(code);
    r.bx = bx;
    return kernelcall(r);
}

word kernelplain(byte code)
{
    Registers r = kernelregs(code);
    return kernelcall(r);
}

word kernelesbx(byte code, FarPtr esbx, word cx, word dx, bool withcx, bool withdx)
{
    Registers r = kernelregs(code);
    r.es = esbx.seg;
    r.bx = esbx.off;
    if (withcx)
        r.cx = cx;
    if (withdx)
        r.dx = dx;
    return kernelcall(r);
}

// 0Bh, 0Ch, 14h, 15h: DS is the buffer's segment.
Registers bufferregs(byte code)
{
    Registers r;
    r.ax = ahword(code);
    return r;
}

word portplain(byte code, sword port)
{
    Registers r = portregs(code, port);
    return portcall(r);
}

word portal(byte code, sword port, byte al)
{
    Registers r = portregs(code, port);
    r.ax = static_cast<word>(r.ax | al);
    return portcall(r);
}

word portesdi(byte code, sword port, FarPtr esdi, word cx)
{
    Registers r = portregs(code, port);
    r.es = esdi.seg;
    r.di = esdi.off;
    r.cx = cx;
    return portcall(r);
}

word hostdx(byte code, word dx)
{
    Registers r = kernelregs(code);
    r.dx = dx;
    return portcall(r);
}

word hostdxal(byte code, word dx, byte al)
{
    Registers r = kernelregs(code);
    r.ax = static_cast<word>(r.ax | al);
    r.dx = dx;
    return portcall(r);
}

}  // namespace

word taskyield() { return kernelplain(kFnTaskYield); }
word kernelreserved02(word dx) { return kerneldx(0x02, dx); }
word kernelreserved03(word dx) { return kerneldx(0x03, dx); }
word kernelreserved04(word dx) { return kerneldx(0x04, dx); }
word taskpause(word count) { return kernelbx(kFnTaskPause, count); }
word kernelreserved06() { return kernelplain(0x06); }
word kernelreserved07(FarPtr esbx, word cx) { return kernelesbx(0x07, esbx, cx, 0, true, false); }
word kernelreserved08(word bx) { return kernelbx(0x08, bx); }
word kernelreserved09(word bx) { return kernelbx(0x09, bx); }
word mailpending(word mailbox) { return kerneldx(kFnMailPending, mailbox); }
word taskyieldwithin(word ticks) { return kerneldx(kFnTaskYieldWithin, ticks); }
word taskyieldevent() { return kernelplain(kFnTaskYieldEvent); }

void taskyielduntil(std::int32_t deadline)
{
    // The clock counts whole seconds and may turn just after the answer: the
    // next pass then asks for the second that is left.
    constexpr std::int64_t kMsPerTick = 55;
    const std::int64_t left = std::int64_t{deadline} - platform::timeofday();
    const std::int64_t ticks = std::clamp<std::int64_t>((left * 1000 + kMsPerTick - 1) / kMsPerTick, 1, 0xFFFF);
    taskyieldwithin(static_cast<word>(ticks));
}

word mailsend(word mailbox, FarPtr message, word length)
{
    Registers r = bufferregs(kFnMailSend);
    r.dx = mailbox;
    r.ds = message.seg;
    r.si = message.off;
    r.cx = length;
    return kernelcall(r);
}

word mailreceive(word mailbox, FarPtr buffer, word largest)
{
    // FFFEh asks for the same call again, loaded afresh and without a yield.
    for (;;) {
        Registers r = bufferregs(kFnMailReceive);
        r.dx = mailbox;
        r.ds = buffer.seg;
        r.si = buffer.off;
        r.cx = largest;
        const word ax = kernelcall(r);
        if (ax != kMailRetry)
            return ax;
    }
}

word taskloadbegin() { return kernelplain(kFnTaskLoadBegin); }
word taskloadend() { return kernelplain(kFnTaskLoadEnd); }
word taskload(FarPtr esbx, word cx, word dx) { return kernelesbx(kFnTaskLoad, esbx, cx, dx, true, true); }
word kernelreserved10() { return kernelplain(0x10); }
word taskidentify(FarPtr tasktable) { return kernelesbx(kFnTaskIdentify, tasktable, 0, 0, false, false); }
word tasktablelocate(FarPtr tasktable) { return kernelesbx(kFnTaskTableLocate, tasktable, 0, 0, false, false); }
word taskloaded() { return kernelplain(kFnTaskLoaded); }

word kernelreserved14(word bx, FarPtr dsdx, word cx)
{
    Registers r = bufferregs(0x14);
    r.bx = bx;
    r.ds = dsdx.seg;
    r.dx = dsdx.off;
    r.cx = cx;
    return kernelcall(r);
}

word kernelreserved15(word bx, FarPtr dsdx, word cx)
{
    Registers r = bufferregs(0x15);
    r.bx = bx;
    r.ds = dsdx.seg;
    r.dx = dsdx.off;
    r.cx = cx;
    return kernelcall(r);
}

word kernelreserved16(FarPtr esbx, word cx, word dx) { return kernelesbx(0x16, esbx, cx, dx, true, true); }
word kernelreserved17(FarPtr esbx, word cx, word dx) { return kernelesbx(0x17, esbx, cx, dx, true, true); }
word kernelreserved18(word bx) { return kernelbx(0x18, bx); }

word mailsender() { return kernelplain(kFnMailSender); }

word portsetrate(sword port, byte parameter) { return portal(kPortFnSetRate, port, parameter); }

word portgetc(sword port)
{
    // Some drivers leave AH set; the byte alone is the answer.
    return static_cast<word>(portplain(kPortFnGetc, port) & 0x00FF);
}

word portstatus(sword port) { return portplain(kPortFnStatus, port); }
word portopen(sword port) { return portplain(kPortFnOpen, port); }
word portclose(sword port) { return portplain(kPortFnClose, port); }
word portdtr(sword port, byte raise) { return portal(kPortFnDtr, port, raise); }
word portpurgeout(sword port) { return portplain(kPortFnPurgeOut, port); }
word portpurgein(sword port) { return portplain(kPortFnPurgeIn, port); }
word portputc(sword port, byte c) { return portal(kPortFnPutc, port, c); }
word portflowcontrol(sword port, byte mask) { return portal(kPortFnFlowControl, port, mask); }
word portreadblock(sword port, FarPtr esdi, word count) { return portesdi(kPortFnReadBlock, port, esdi, count); }
word portwriteblock(sword port, FarPtr esdi, word count) { return portesdi(kPortFnWriteBlock, port, esdi, count); }
word portinfo(sword port, FarPtr esdi, word size) { return portesdi(kPortFnInfo, port, esdi, size); }

word portflush(sword port)
{
    // A yield before every poll, the first one included, so the host drains
    // the output while the door waits.
    for (;;) {
        taskyield();
        const word status = portstatus(port);
        if (status & kPortEmpty)
            return status;
    }
}

word portreserved40(word dx, word bx, word cx, word di)
{
    Registers r = kernelregs(0x40);
    r.dx = dx;
    r.bx = bx;
    r.cx = cx;
    r.di = di;
    return portcall(r);
}

void portreserved41(word two[2])
{
    Registers r = kernelregs(0x41);
    portcall(r);
    two[0] = r.bx;
    two[1] = r.ax;
}

void portreserved42(Registers& regs)
{
    regs.ax = static_cast<word>((regs.ax & 0x00FF) | ahword(0x42));
    platform::interrupt(platform::kPortVector, regs);
}

word portreserved43(word dx, word bx, word cx)
{
    Registers r = kernelregs(0x43);
    r.dx = dx;
    r.bx = bx;
    r.cx = cx;
    return portcall(r);
}

void portreserved44(Registers& regs)
{
    regs.ax = static_cast<word>((regs.ax & 0x00FF) | ahword(0x44));
    platform::interrupt(platform::kPortVector, regs);
}

word portreserved45(word dx) { return hostdx(0x45, dx); }

word portreserved46(FarPtr esdi)
{
    Registers r = kernelregs(0x46);
    r.es = esdi.seg;
    r.di = esdi.off;
    return portcall(r);
}

word portreserved48(word dx) { return hostdx(0x48, dx); }
word portreserved49(word dx, byte al) { return hostdxal(0x49, dx, al); }
word portreserved4a(word dx, byte al) { return hostdxal(0x4A, dx, al); }
word portreserved4b(word dx) { return hostdx(0x4B, dx); }
word portreserved4c(word dx) { return hostdx(0x4C, dx); }
