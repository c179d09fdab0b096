#include "bbs/web/web_origin.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace bbs {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct Authority {
    std::string host;
    int port = 0;  // 0: none given
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> parseauthority(std::string_view text)
{
    Authority a;
    std::string_view rest;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port 8080.
        a.host = lower(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        auto colon = text.find(':');
        a.host = lower(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (a.host.empty() || a.host.find_first_of("/?#@ \t") != std::string::npos) return std::nullopt;
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() == 1) return std::nullopt;
        auto digits = rest.substr(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), a.port);
        // A written port 0 is refused, which keeps 0 free to mean that none was given.
        if (ec != std::errc{} || end != digits.data() + digits.size() || a.port < 1 || a.port > 65535) return std::nullopt;
    }
    return a;
}

struct Origin {
    std::string scheme;
    Authority authority;
};

std::optional<Origin> parseorigin(std::string_view text)
{
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Origin o;
    o.scheme = lower(text.substr(0, sep));
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    auto rest = text.substr(sep + 3);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    auto a = parseauthority(rest);
    if (!a) return std::nullopt;
    o.authority = *a;
    return o;
}

int defaultport(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// The address a Host's host part spells ("127.0.0.1", "[::1]"); nullopt for a name.
std::optional<asio::ip::address> literal(const std::string& host)
{
    std::string text = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    error_code ec;
    auto a = asio::ip::make_address(text, ec);
    if (ec || (host.starts_with('[') != a.is_v6())) return std::nullopt;
    return a;
}

asio::ip::address plain(asio::ip::address a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace

bool hostallowed(std::string_view host, const asio::ip::tcp::endpoint& local, const std::vector<std::string>& allowed)
{
    auto h = parseauthority(host);
    if (!h) return false;
    for (const auto& a : allowed) {
        auto o = parseorigin(a);
        if (o && o->authority.host == h->host) return true;
    }
    const auto here = plain(local.address());
    if (h->host == "localhost") return here.is_loopback();
    auto named = literal(h->host);
    return named && plain(*named) == here;
}

std::string normalorigin(std::string_view text)
{
    auto o = parseorigin(text);
    if (!o) return {};
    std::string out = o->scheme + "://" + o->authority.host;
    if (o->authority.port != 0 && o->authority.port != defaultport(o->scheme)) out += ":" + std::to_string(o->authority.port);
    return out;
}

bool originallowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed)
{
    // A list holding just kNoOrigin names no page, so an origin that is present is still compared
    // with the Host header.
    const bool pages = std::any_of(allowed.begin(), allowed.end(), [](const std::string& a) { return a != kNoOrigin; });
    if (origin.empty()) return std::find(allowed.begin(), allowed.end(), kNoOrigin) != allowed.end();
    if (pages) {
        std::string mine = normalorigin(origin);
        // An entry such as kNoOrigin also normalises to empty, so without this test a malformed
        // origin would match it.
        if (mine.empty()) return false;
        return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return normalorigin(a) == mine; });
    }
    auto o = parseorigin(origin);
    auto h = parseauthority(host);
    if (!o || !h) return false;
    int originport = o->authority.port ? o->authority.port : defaultport(o->scheme);
    // Host carries no scheme, so the origin's supplies the default: an https origin and a Host,
    // both without a port, compare as 443 on each side.
    int hostport = h->port ? h->port : defaultport(o->scheme);
    return o->authority.host == h->host && originport == hostport;
}

}  // namespace bbs
