// Network health and the MAC lookup against the kernel's own interface lists, each case in a network
// namespace made for it.
#include "net/mac_address.hpp"
#include "net/network_health.hpp"
#include "support/netns.hpp"

#include <gtest/gtest.h>

namespace ovra {
namespace {

// Runs the health check and the MAC lookup against real rtnetlink data, inside namespaces whose
// links and addresses are set up by shell commands. Each helper builds its adapters afresh, so it
// reads the namespace it runs in, and turns either result or error into one string. The tests
// compare that string with the expected text, which lets a failure be checked in the same way as a
// success.
std::string health_now() {
    auto adapters = platform::make_rtnetlink_adapters();
    NetworkHealthCache cache(*adapters);
    auto r = cache.check();
    return r ? r->dump() : "error: " + r.error();
}

std::string mac_now() {
    auto adapters = platform::make_rtnetlink_adapters();
    auto r = local_mac_address(*adapters);
    return r ? *r : "error: " + r.error();
}

// A veth pair gives a namespace links of its own without hardware. The trailing "; " lets the
// cases append further commands directly.
constexpr const char* kVeth = "ip link add v0 type veth peer name v1; ";
constexpr const char* kUp = "ip link set v0 up; ip link set v1 up; ";

// The result is compared as text, so the key order and the lack of spaces must match what dump()
// prints.
std::string flags(bool v6, bool ts) {
    return std::string(R"({"has_ipv6":)") + (v6 ? "true" : "false") + R"(,"has_tailscale":)" +
           (ts ? "true" : "false") + "}";
}

// Most setups leave v0 down, so the flags are expected to follow the addresses and not the link
// state. With nodad an IPv6 address skips duplicate address detection; without it the address
// stays tentative, which is what the tentative case relies on.
TEST(NetworkHealthNetns, FlagsFollowTheKernelsAddresses) {
    struct Case {
        const char* what;
        std::string setup;
        std::string want;
    };
    const std::string v = kVeth;
    const Case cases[] = {
        {"loopback only", "ip link set lo up", flags(false, false)},
        {"link-local only", v + kUp + "ip addr add fe80::1/64 dev v0 nodad", flags(false, false)},
        {"global address", v + "ip addr add 2001:db8::5/64 dev v0 nodad", flags(true, false)},
        {"tentative address", v + "ip addr add 2001:db8::6/64 dev v0", flags(false, false)},
        {"deprecated address", v + "ip addr add 2001:db8::7/64 dev v0 nodad preferred_lft 0", flags(false, false)},
        {"the rest of fe80::/10 and unique-local do not count",
         v + "ip addr add fe81::1/64 dev v0 nodad; ip addr add fd00::1/64 dev v0 nodad", flags(false, false)},
        {"just outside the mesh block",
         v + "ip addr add 100.63.255.255/32 dev v0; ip addr add 100.128.0.1/32 dev v0", flags(false, false)},
        {"100.64.0.1", v + "ip addr add 100.64.0.1/32 dev v0", flags(false, true)},
        {"100.127.255.254", v + "ip addr add 100.127.255.254/32 dev v0", flags(false, true)},
        {"169.254 on a mesh-named link",
         "ip link add tailscale0 type veth peer name p0; ip addr add 169.254.7.7/16 dev tailscale0",
         flags(false, false)},
        {"mesh IPv6 prefix", v + "ip addr add fd7a:115c:a1e0:ab12::1/64 dev v0 nodad", flags(false, true)},
        {"next IPv6 prefix", v + "ip addr add fd7a:115c:a1e1::1/64 dev v0 nodad", flags(false, false)},
        {"name in mixed case", "ip link add xTaILsCaLeX type veth peer name p0; ip addr add 10.0.0.1/24 dev xTaILsCaLeX",
         flags(false, true)},
        {"named link without addresses", "ip link add tailscale0 type veth peer name p0", flags(false, false)},
    };
    for (const auto& c : cases) {
        // Every case gets its own namespace, so addresses from one setup cannot leak into the
        // next.
        OVRA_IN_NETNS(r, c.setup, health_now);
        EXPECT_EQ(r.output, c.want) << c.what;
    }
}

TEST(MacAddressNetns, FirstLinkWithAnAddress) {
    {
        // With loopback as the only link there is no usable hardware address, so the lookup must
        // end in its error.
        OVRA_IN_NETNS(r, "ip link set lo up", mac_now);
        EXPECT_EQ(r.output, "error: 無法找到 MAC 地址");
    }
    // Created in another order than their indexes: the lowest index after loopback wins.
    OVRA_IN_NETNS(r,
                  "ip link add v9 index 9 address 02:ee:dd:cc:bb:aa type veth peer name v8 index 8 "
                  "address 02:00:00:00:00:08; ip link add v0 index 5 address 0a:1b:2c:3d:4e:5f type veth "
                  "peer name v1 index 6 address 0a:1b:2c:3d:4e:60",
                  mac_now);
    // The links have indexes 5, 6, 8 and 9, and v0 holds 5 although it is created last. Its
    // address is set in lower case and comes back in upper case.
    EXPECT_EQ(r.output, "0A:1B:2C:3D:4E:5F");
}

}  // namespace
}  // namespace ovra
