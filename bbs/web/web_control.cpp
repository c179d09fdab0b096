/*
 * Turns a text message from the page into a terminal size, parsing strictly so that a stray
 * character rejects the whole message.
 */
#include "bbs/web/web_control.h"

#include <charconv>
#include <system_error>

namespace bbs {

namespace {

bool number(std::string_view text, int& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first character that does not fit, so "24x" converts but leaves end
    // short and fails.
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<WebResize> parsecontrol(std::string_view text)
{
    constexpr std::string_view kResize = "resize ";
    if (!text.starts_with(kResize)) return std::nullopt;
    text.remove_prefix(kResize.size());
    // Splits at the first space; a second one stays in the row part and fails there.
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    WebResize r;
    if (!number(text.substr(0, space), r.cols) || !number(text.substr(space + 1), r.rows)) return std::nullopt;
    if (r.cols < 0 || r.rows < 0 || r.cols > 10000 || r.rows > 10000) return std::nullopt;
    return r;
}

}  // namespace bbs
