// The in-process transport of unit tests: a local arena installed as the
// process's memory(), a data segment, and a handler that answers every
// interrupt. Installing happens in the constructor, restoring (the previous
// memory and data segment, no transport) in the destructor.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/interrupt.h"
#include "platform/realmem.h"

namespace platform {

class TestTransport {
public:
    using Handler = std::function<void(std::uint8_t vector, Registers& regs)>;

    explicit TestTransport(Handler handler, std::uint16_t dataseg = 0x3000);
    TestTransport(const TestTransport&) = delete;
    TestTransport& operator=(const TestTransport&) = delete;
    ~TestTransport();

    RealMemory& arena() { return arena_; }
    std::uint16_t dataseg() const { return dataseg_; }
    void sethandler(Handler handler) { *handler_ = std::move(handler); }

private:
    std::vector<std::uint8_t> bytes_;
    RealMemory arena_;
    std::uint16_t dataseg_;
    std::shared_ptr<Handler> handler_;
    RealMemory previousmemory_;
    std::uint16_t previousdataseg_;
};

}  // namespace platform
