// Network health: {"has_ipv6","has_tailscale"} computed from the interface addresses, reused for under
// 60 s; and the connection diagnostic, a fixed report given one second after the call.
// Addresses that count: preferred ones only, without IPv4 169.254.0.0/16 and without IPv6 whose first
// 16 bits are exactly fe80.
//   has_ipv6       some counted IPv6 address that is global unicast (2000::/3)
//   has_tailscale  some counted entry whose interface name (ASCII lower-cased) contains "tailscale",
//                  or IPv4 in 100.64.0.0/10, or IPv6 starting fd7a:115c:a1e0
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "platform/network_adapters.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace ovra {

struct NetworkHealth {
    bool has_ipv6 = false;
    bool has_tailscale = false;
    nlohmann::json to_json() const { return {{"has_ipv6", has_ipv6}, {"has_tailscale", has_tailscale}}; }
    friend bool operator==(const NetworkHealth&, const NetworkHealth&) = default;
};

bool counts_for_health(const platform::AddressEntry& e);
NetworkHealth evaluate_network_health(std::span<const platform::AddressEntry> entries);

// One per process. check() enumerates when the stored result is 60 s old or more (or missing); the
// lock is never held while enumerating. A failed enumeration answers the system's error text and
// leaves the slot as it was.
class NetworkHealthCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit NetworkHealthCache(platform::NetworkAdapters& adapters, Clock now = std::chrono::steady_clock::now)
        : adapters_(adapters), now_(std::move(now)) {}

    TextResult<nlohmann::json> check();

private:
    platform::NetworkAdapters& adapters_;
    Clock now_;
    std::mutex m_;
    std::optional<std::pair<nlohmann::json, std::chrono::steady_clock::time_point>> slot_;
};

// Prints "[DEBUG] 執行連線診斷", waits one second on a timer (no thread is held), then answers
// {"nat_type":"nat_type_cone","stun_dns_resolved":true,"suggested_action":"action_none"}.
Task<nlohmann::json> run_connection_diagnostic();

}  // namespace ovra
