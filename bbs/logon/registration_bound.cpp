#include "bbs/logon/registration_bound.h"

namespace bbs {

namespace {

constexpr std::chrono::hours kWindow{1};
constexpr std::size_t kPruneAt = 1024;  // networks remembered before the quiet ones are forgotten

}  // namespace

RegistrationBound::RegistrationBound(int perhour, bool loopback, NetworkBits bits, Now now)
    : perhour_(perhour), loopback_(loopback), bits_(bits), now_(std::move(now))
{
}

std::string RegistrationBound::keyof(const std::string& address) const
{
    if (perhour_ <= 0) return {};
    error_code ec;
    auto a = asio::ip::make_address(address, ec);
    if (ec) return address;  // not an address (a test's peer name): counted as it stands
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_loopback() && !loopback_) return {};
    return networkof(a, bits_);
}

std::deque<RegistrationBound::Clock::time_point>& RegistrationBound::times(const std::string& key, Clock::time_point t)
{
    auto quiet = [t](const std::deque<Clock::time_point>& d) { return d.empty() || t - d.back() >= kWindow; };
    if (networks_.size() > kPruneAt) std::erase_if(networks_, [&](const auto& e) { return quiet(e.second); });
    auto& d = networks_[key];
    while (!d.empty() && t - d.front() >= kWindow) d.pop_front();
    return d;
}

bool RegistrationBound::open(const std::string& address)
{
    const std::string key = keyof(address);
    if (key.empty()) return true;
    return static_cast<int>(times(key, now_()).size()) < perhour_;
}

bool RegistrationBound::take(const std::string& address)
{
    const std::string key = keyof(address);
    if (key.empty()) return true;
    const auto t = now_();
    auto& d = times(key, t);
    if (static_cast<int>(d.size()) >= perhour_) return false;
    d.push_back(t);
    return true;
}

}  // namespace bbs
