// What a caller's bytes meet after the transport: the terminal layer's key
// reader (escape sequences, UTF-8, cursor reports, the line editor's cursor
// keys), the line editor, and what a door's bytes become on the way to the
// caller's screen, with the cursor's column and the host's word wrap.
//
// The first byte chooses the character set and, on the way in, where the
// reader's time-out runs out (every Nth byte); the rest is the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <optional>

#include "bbs/sessions/lineeditor.h"
#include "bbs/terminal/terminal_keys.h"
#include "bbs/terminal/terminal_screen.h"
#include "bbs/terminal/terminal_wrap.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

// Well-formed UTF-8 with no C1 control (80h-9Fh), SO or SI in it.
void requirescreen(const std::string& out)
{
    for (std::size_t i = 0; i < out.size();) {
        auto b = static_cast<unsigned char>(out[i]);
        require(b != 0x0E && b != 0x0F);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        require(n != 0 && i + n <= out.size());
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
        for (std::size_t k = 1; k < n; ++k) {
            auto x = static_cast<unsigned char>(out[i + k]);
            require((x & 0xC0) == 0x80);
            c = (c << 6) | (x & 0x3F);
        }
        require(n == 1 || c >= 0xA0);
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    const bbs::Charset charset = (mode & 1) != 0 ? bbs::Charset::Utf8 : bbs::Charset::Cp437;
    const std::size_t expireevery = mode >> 1;

    bbs::KeyReader reader;
    reader.setcharset(charset);
    reader.onreport = [](bbs::CursorReport r) { require(r.row >= 1 && r.col >= 1); };
    // The host's line input takes the cursor keys; the keys before one are
    // handed over first, so none is lost or doubled.
    std::string edited;
    bbs::LineEditor editor;
    reader.onedit = [&edited, &editor](bbs::EditKey k, std::string& before) {
        edited += before;
        before.clear();
        editor.edit(k);
    };
    std::string keys;
    for (std::size_t i = 0; i < size; ++i) {
        reader.feed(data[i], keys);
        if (expireevery != 0 && i % expireevery == 0) reader.expire(keys);
    }
    reader.expire(keys);
    keys = edited + keys;
    require(reader.waiting() == bbs::KeyReader::Waiting::Nothing);
    require(keys.size() <= size);
    require(keys.find('\x7f') == std::string::npos);  // DEL is always backspace

    bbs::ScreenWriter writer;
    writer.setcharset(charset);
    std::string out;
    writer.write(data, size, (mode & 2) != 0, out);
    require(out.size() <= 3 * size + 3 * (size / 4 + 1));
    if (charset == bbs::Charset::Utf8) requirescreen(out);

    // The cursor the same bytes leave, and the host's wrap of them as a text.
    bbs::CursorColumn cursor;
    cursor.follow(data, size);
    require(cursor.column() >= 0);
    if (const std::string* line = cursor.line()) require(line->size() <= bbs::CursorColumn::kLineKept);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string wrapped = bbs::wraptext(text, 1 + mode % 132, static_cast<int>(size % 200));
    require(wrapped.size() <= text.size() + 2 * size);

    // The typed keys through the line editor, at most a line's worth kept.
    std::optional<std::string> line;
    for (char c : keys) {
        editor.key(static_cast<std::uint8_t>(c), line);
        require(editor.typed().size() <= bbs::kLineMax);
    }
    return 0;
}
