// Wake-on-LAN broadcasts, only ever inside a network namespace made for the test.
#include "net/wake_on_lan.hpp"
#include "support/netns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace ovra {
namespace {

// Sends a wake packet from inside a namespace and checks either the bytes a local UDP listener
// receives or the error text when no route exists. The wake helper drives the coroutine to its end
// on a private io_context, so its result is ready when it returns.
std::string wake(const std::string& mac) {
    asio::io_context io;
    auto f = asio::co_spawn(io, wake_on_lan(mac), asio::use_future);
    io.run();
    auto r = f.get();
    return r ? "sent" : "error: " + r.error();
}

// A listener on UDP port 9, then one wake call; answers what the listener got, in hex.
std::string wake_and_listen() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(9);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return "listener bind failed";
    // The two-second limit turns a lost packet into the "nothing received" answer instead of a
    // hanging test.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The socket is already bound, so the kernel queues the datagram until recv asks for it.
    std::string result = wake("aa-bb-cc-dd-ee-ff");
    unsigned char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    if (n < 0) return result + ", nothing received";
    static constexpr char hex[] = "0123456789abcdef";
    std::string dump;
    // High nibble first: 0xab gives 'a' and then 'b'.
    for (ssize_t i = 0; i < n; ++i) (dump += hex[buf[i] >> 4]) += hex[buf[i] & 15];
    return result + ", " + std::to_string(n) + " bytes " + dump;
}

TEST(WakeOnLanNetns, ListenerOnPortNineGetsTheMagicPacket) {
    OVRA_IN_NETNS(r,
                  "ip link set lo up; ip link add v0 type veth peer name v1; ip addr add 10.77.0.1/24 dev v0; "
                  "ip link set v0 up; ip link set v1 up; ip route add default dev v0",
                  wake_and_listen);
    // Six ff bytes plus sixteen copies of the six-byte address make 6 + 16 * 6 = 102 bytes.
    std::string want = "sent, 102 bytes ffffffffffff";
    for (int i = 0; i < 16; ++i) want += "aabbccddeeff";
    EXPECT_EQ(r.output, want);
}

TEST(WakeOnLanNetns, NoRouteIsASendFailure) {
    // The empty setup adds no route, so the send itself has to fail.
    OVRA_IN_NETNS(r, "", [] { return wake("00:11:22:33:44:55"); });
    EXPECT_EQ(r.output, "error: 無法發送 Magic Packet: Network is unreachable");
}

}  // namespace
}  // namespace ovra
