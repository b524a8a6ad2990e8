/*
 * Classifies interface addresses into two flags and caches the resulting JSON with a timestamp.
 * The cache check reads the slot, enumerates adapters if it is stale, evaluates them and stores
 * the answer. The diagnostic coroutine is independent of that state.
 */
#include "net/network_health.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>

namespace ovra {

bool counts_for_health(const platform::AddressEntry& e) {
    if (!e.preferred) return false;
    if (!e.ipv6) return !(e.bytes[0] == 169 && e.bytes[1] == 254);
    return !(e.bytes[0] == 0xfe && e.bytes[1] == 0x80);
}

namespace {

// Global unicast (2000::/3): reachable from other networks. Loopback, link-local (every Linux
// interface has one), unique-local, multicast and the mapped forms are not.
bool is_global_ipv6(const platform::AddressEntry& e) {
    // The mask keeps the top three bits: 0x2a gives 0x20 and matches, 0xfd gives 0xe0 and does
    // not.
    return (e.bytes[0] & 0xe0) == 0x20;
}

bool looks_like_tailscale(const platform::AddressEntry& e) {
    std::string name = e.adapter;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.find("tailscale") != std::string::npos) return true;
    // The /10 leaves six free bits in the second byte, hence 64 to 127.
    if (!e.ipv6) return e.bytes[0] == 100 && e.bytes[1] >= 64 && e.bytes[1] <= 127;
    static constexpr std::uint8_t prefix[] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    return std::equal(std::begin(prefix), std::end(prefix), e.bytes.begin());
}

}  // namespace

NetworkHealth evaluate_network_health(std::span<const platform::AddressEntry> entries) {
    NetworkHealth h;
    for (const auto& e : entries) {
        if (!counts_for_health(e)) continue;
        if (e.ipv6 && is_global_ipv6(e)) h.has_ipv6 = true;
        // Testing the flag first avoids copying and lower-casing further names once one entry has
        // matched.
        if (!h.has_tailscale && looks_like_tailscale(e)) h.has_tailscale = true;
    }
    return h;
}

TextResult<nlohmann::json> NetworkHealthCache::check() {
    {
        // The lock ends with this block, so callers that find the slot stale together may each
        // enumerate; the last to finish sets the slot.
        std::lock_guard lock(m_);
        if (slot_) {
            // The cast truncates to whole seconds: 59.9 s counts as 59 and is reused, 60.0 s is
            // not.
            auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - slot_->second);
            if (age.count() <= 59) return slot_->first;
        }
    }
    auto entries = adapters_.addresses();
    if (!entries) return std::unexpected(entries.error());
    nlohmann::json value = evaluate_network_health(*entries).to_json();
    std::lock_guard lock(m_);
    slot_.emplace(value, now_());
    return value;
}

Task<nlohmann::json> run_connection_diagnostic() {
    std::fputs("[DEBUG] 執行連線診斷\n", stdout);
    std::fflush(stdout);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
    // No error code is redirected here, so a cancelled wait throws out of the coroutine.
    co_await timer.async_wait(asio::use_awaitable);
    co_return nlohmann::json{
        {"nat_type", "nat_type_cone"}, {"stun_dns_resolved", true}, {"suggested_action", "action_none"}};
}

}  // namespace ovra
