/*
 * Checks how a list of interface addresses becomes the two health flags, how long that answer is
 * cached, and how the connection diagnostic behaves when several run at once. The rules are tested
 * on plain address entries. The cache tests use a fake adapter list that counts its enumerations
 * and a clock they move by hand, so a minute passes without waiting. The diagnostic test runs in
 * real time on one thread.
 */
#include "net/network_health.hpp"
#include "platform/fake/fake_network_adapters.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace ovra {
namespace {

using platform::AddressEntry;

// Builds one entry from its text form; `preferred` is false for addresses that are tentative or
// deprecated.
AddressEntry addr(std::string name, const char* ip, bool preferred = true) {
    AddressEntry e;
    e.adapter = std::move(name);
    e.preferred = preferred;
    // A colon appears in IPv6 text but not in dotted IPv4, so it decides the family.
    e.ipv6 = std::string_view(ip).find(':') != std::string_view::npos;
    // Writes 4 or 16 bytes in network order and returns 1 on success, so a mistyped address in the
    // table fails with its text.
    EXPECT_EQ(inet_pton(e.ipv6 ? AF_INET6 : AF_INET, ip, e.bytes.data()), 1) << ip;
    return e;
}

TEST(NetworkHealth, RulesTable) {
    struct Case {
        const char* what;
        std::vector<AddressEntry> entries;
        // The flags are IPv6 reach first, then the mesh network.
        NetworkHealth want;
    };
    const Case cases[] = {
        {"nothing", {}, {false, false}},
        {"loopback and link-local only", {addr("lo", "::1"), addr("lo", "127.0.0.1"), addr("eth0", "fe80::1")},
         {false, false}},
        {"global IPv6", {addr("eth0", "2001:db8::5")}, {true, false}},
        {"tentative or deprecated IPv6", {addr("eth0", "2001:db8::5", false)}, {false, false}},
        {"the rest of fe80::/10 is link-local too", {addr("eth0", "fe81::1"), addr("eth0", "febf::1")}, {false, false}},
        {"unique-local, multicast, mapped and 4000::", {addr("eth0", "fd00::1"), addr("eth0", "ff02::1"),
                                                       addr("eth0", "::ffff:192.0.2.1"), addr("eth0", "4000::1")},
         {false, false}},
        {"2000:: is global unicast", {addr("eth0", "2000::1")}, {true, false}},
        {"3fff:: is global unicast", {addr("eth0", "3fff::1")}, {true, false}},
        {"100.63.255.255", {addr("eth0", "100.63.255.255")}, {false, false}},
        {"100.64.0.1", {addr("eth0", "100.64.0.1")}, {false, true}},
        {"100.127.255.254", {addr("eth0", "100.127.255.254")}, {false, true}},
        {"100.128.0.1", {addr("eth0", "100.128.0.1")}, {false, false}},
        {"non-preferred mesh address", {addr("eth0", "100.64.0.1", false)}, {false, false}},
        {"fd7a:115c:a1e0 prefix (unique-local: no IPv6 reach)", {addr("eth0", "fd7a:115c:a1e0:ab12::1")}, {false, true}},
        {"fd7a:115c:a1e1", {addr("eth0", "fd7a:115c:a1e1::1")}, {false, false}},
        {"name contains the word, any case", {addr("xTaILsCaLeX", "10.0.0.1")}, {false, true}},
        {"name with an excluded address only", {addr("tailscale0", "169.254.3.4")}, {false, false}},
        {"name with a link-local address only", {addr("Tailscale", "fe80::2")}, {false, false}},
        {"169.254 is excluded, 169.253 is not", {addr("eth0", "169.253.1.1")}, {false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate_network_health(c.entries), c.want) << c.what;
}

TEST(NetworkHealth, JsonKeysInByteOrder) {
    EXPECT_EQ((NetworkHealth{true, false}).to_json().dump(), R"({"has_ipv6":true,"has_tailscale":false})");
}

TEST(NetworkHealth, CacheReusesAResultForFiftyNineSeconds) {
    platform::FakeNetworkAdapters adapters;
    adapters.address_list = {addr("eth0", "2001:db8::5")};
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The clock captures `t` by reference, so adding to `t` ages the cached answer.
    NetworkHealthCache cache(adapters, [&] { return t; });

    auto first = cache.check();
    ASSERT_TRUE(first);
    EXPECT_EQ(adapters.enumerations, 1);
    adapters.address_list.clear();  // a new enumeration would now answer false
    // At 59.999 s the old answer still holds, and the enumeration count doesn't move.
    t += std::chrono::milliseconds(59'999);
    EXPECT_EQ(cache.check(), first);
    EXPECT_EQ(adapters.enumerations, 1);
    t += std::chrono::milliseconds(1);  // 60 s old
    // At exactly 60 s the list is read again, and the emptied list turns the flag off.
    EXPECT_EQ(cache.check()->dump(), R"({"has_ipv6":false,"has_tailscale":false})");
    EXPECT_EQ(adapters.enumerations, 2);
}

TEST(NetworkHealth, FailedEnumerationRejectsAndKeepsTheOldSlot) {
    platform::FakeNetworkAdapters adapters;
    adapters.address_list = {addr("tailscale0", "100.64.0.1")};
    auto t = std::chrono::steady_clock::time_point{};
    NetworkHealthCache cache(adapters, [&] { return t; });
    // Fills the cache with a good answer that the failures below must not fall back on.
    ASSERT_TRUE(cache.check());
    t += std::chrono::seconds(60);
    adapters.failure = "Operation not permitted";
    EXPECT_EQ(cache.check(), std::unexpected(std::string("Operation not permitted")));
    // The failure isn't cached as an answer: the second call gets it by asking again.
    EXPECT_EQ(cache.check(), std::unexpected(std::string("Operation not permitted")));  // old value too old
    adapters.failure.reset();
    // Once the listing works again, the next call succeeds without any reset of the cache.
    EXPECT_EQ(cache.check()->dump(), R"({"has_ipv6":false,"has_tailscale":true})");
}

TEST(ConnectionDiagnostic, ParallelCallsEachWaitTheirOwnSecond) {
    asio::io_context io;
    std::vector<std::future<nlohmann::json>> results;
    // The coroutines are only queued here and start in io.run(), so capturing stdout afterwards
    // still catches all three messages.
    for (int i = 0; i < 3; ++i) results.push_back(asio::co_spawn(io, run_connection_diagnostic(), asio::use_future));
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    // Returns once all three coroutines have finished, so the futures below are ready.
    io.run();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG] 執行連線診斷\n[DEBUG] 執行連線診斷\n[DEBUG] 執行連線診斷\n");
    // One thread served all three: they waited side by side, not one after another.
    EXPECT_GE(took, std::chrono::seconds(1));
    // One after another, three waits of a second would take at least 3 s.
    EXPECT_LT(took, std::chrono::seconds(2));
    for (auto& r : results)
        EXPECT_EQ(r.get().dump(),
                  R"({"nat_type":"nat_type_cone","stun_dns_resolved":true,"suggested_action":"action_none"})");
}

}  // namespace
}  // namespace ovra
