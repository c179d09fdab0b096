// What a caller's bytes meet first on a telnet connection: the telnet
// protocol and the host's line editor behind it, as the host wires them (the
// echo goes back out through the protocol from inside its data event).
//
// The first byte chooses masked input and how the rest is cut into socket
// reads; the rest is what the caller sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "bbs/sessions/lineeditor.h"
#include "bbs/telnet/telnet_codec.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    bbs::LineEditor editor;
    editor.setmasked((mode & 1) != 0);
    std::size_t wire = 0;
    bbs::TelnetCodec* self = nullptr;
    bbs::TelnetCodec codec(bbs::TelnetCodec::Handlers{
        .bytes =
            [&](const std::uint8_t* p, std::size_t n) {
                require(n > 0);
                for (std::size_t i = 0; i < n; ++i) {
                    std::optional<std::string> line;
                    std::string echo = editor.key(p[i], line);
                    if (editor.masked()) require(echo.empty() || echo == "\r\n");  // nothing typed shows
                    if (line) {
                        require(line->size() <= bbs::kLineMax);
                        for (char c : *line) require(static_cast<unsigned char>(c) >= 32);
                    }
                    if (!echo.empty()) self->send(reinterpret_cast<const std::uint8_t*>(echo.data()), echo.size());
                }
                require(editor.typed().size() <= bbs::kLineMax);
            },
        .size = [](int w, int rows) { require(w >= 0 && w <= 0xFFFF && rows >= 0 && rows <= 0xFFFF); },
        .ttype = [](const std::string& t) { require(t.size() < 1u << 16); },
        .send = [&](const char*, std::size_t n) { wire += n; },
    });
    self = &codec;
    codec.negotiate();
    // Socket reads of 1 to 64 bytes, or all at once.
    const std::size_t step = (mode >> 1) == 0 ? size : (mode >> 1) % 64 + 1;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t n = size - at < step ? size - at : step;
        codec.receive(reinterpret_cast<const char*>(data + at), n);
    }
    return 0;
}
