// rtnetlink dumps of addresses and links. getifaddrs() hides the duplicate-address-detection flags,
// which decide whether an address counts as preferred, so the route socket is read directly.
#include "platform/network_adapters.hpp"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

namespace ovra::platform {
namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Owns one route socket and closes it exactly once, which is why copying is deleted. A failed
// socket() leaves a negative descriptor instead of throwing, so fd() must be checked before use.
class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sends one dump request and hands every reply message to `on_message` until NLMSG_DONE.
template <class OnMessage>
TextResult<void> dump(std::uint16_t type, std::uint8_t family, OnMessage on_message) {
    NetlinkSocket sock;
    if (sock.fd() < 0) return std::unexpected(errno_text(errno));
    // nl_pid stays 0 here, so the kernel picks a unique port id and several sockets can be open in
    // one process.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::unexpected(errno_text(errno));

    struct {
        nlmsghdr hdr;
        rtgenmsg gen;
    } req{};
    // The length counts the header and the one-byte body without the struct's tail padding: 16 + 1
    // = 17 bytes, while the struct itself takes 20.
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.hdr.nlmsg_type = type;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fixed number is enough because each dump has a socket of its own; replies are matched
    // against it below.
    req.hdr.nlmsg_seq = 1;
    req.gen.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd(), &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::unexpected(errno_text(errno));

    std::vector<char> buf(64 * 1024);
    // A dump may span several datagrams, each holding several messages, so only NLMSG_DONE ends it
    // successfully. A signal during recv just repeats the read.
    for (;;) {
        ssize_t n = ::recv(sock.fd(), buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) return std::unexpected(errno_text(ECONNRESET));
        auto len = static_cast<unsigned>(n);
        // NLMSG_NEXT also lowers len by the aligned message size, and NLMSG_OK stops once no whole
        // message is left.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != req.hdr.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return {};
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // The kernel sends errno negated: -13 becomes 13, "Permission denied". Zero would
                // be an acknowledgement, which this request never asked for, so it counts as a
                // protocol error.
                return std::unexpected(errno_text(e->error ? -e->error : EPROTO));
            }
            // h points into buf, which the next recv overwrites, so the callback must copy
            // whatever it keeps.
            on_message(h);
        }
    }
}

// Every interface with its index, in index order.
TextResult<std::vector<std::pair<int, LinkEntry>>> indexed_links() {
    std::vector<std::pair<int, LinkEntry>> found;
    auto r = dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* h) {
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        LinkEntry e;
        int attr_len = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
            const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
            // The payload includes a terminating NUL, and strnlen drops it without reading past
            // the attribute: "eth0" arrives as 5 bytes and gives 4 characters.
            if (a->rta_type == IFLA_IFNAME)
                e.name.assign(reinterpret_cast<const char*>(data),
                              ::strnlen(reinterpret_cast<const char*>(data), RTA_PAYLOAD(a)));
            else if (a->rta_type == IFLA_ADDRESS)
                e.hardware_address.assign(data, data + RTA_PAYLOAD(a));
        }
        found.emplace_back(info->ifi_index, std::move(e));
    });
    if (!r) return std::unexpected(r.error());
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return found;
}

class RtnetlinkAdapters final : public NetworkAdapters {
public:
    TextResult<std::vector<AddressEntry>> addresses() override {
        // Address messages carry only an interface index, so the names come from a separate link
        // dump taken first.
        auto links = indexed_links();
        if (!links) return std::unexpected(links.error());
        std::map<int, std::string> names;
        for (auto& [index, link] : *links) names[index] = link.name;

        std::vector<std::pair<int, AddressEntry>> found;
        auto addrs = dump(RTM_GETADDR, AF_UNSPEC, [&](nlmsghdr* h) {
            const auto* msg = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            if (msg->ifa_family != AF_INET && msg->ifa_family != AF_INET6) return;
            // The header has room for just the low 8 flag bits; an IFA_FLAGS attribute, when
            // present, replaces them with the full 32-bit set.
            std::uint32_t flags = msg->ifa_flags;
            const rtattr* local = nullptr;
            const rtattr* address = nullptr;
            int attr_len = static_cast<int>(IFA_PAYLOAD(h));
            for (auto* a = IFA_RTA(msg); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
                if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
                    std::memcpy(&flags, RTA_DATA(a), sizeof flags);
                else if (a->rta_type == IFA_LOCAL)
                    local = a;
                else if (a->rta_type == IFA_ADDRESS)
                    address = a;
            }
            // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is always our own address.
            const rtattr* own = local ? local : address;
            if (!own) return;
            AddressEntry e;
            e.ipv6 = msg->ifa_family == AF_INET6;
            std::size_t size = e.ipv6 ? 16 : 4;
            // Checked before the copy so that memcpy can't read beyond a short attribute. An IPv4
            // address fills only the first 4 of the bytes.
            if (RTA_PAYLOAD(own) < size) return;
            std::memcpy(e.bytes.data(), RTA_DATA(own), size);
            // One of these bits is enough to rule the address out: 0x80 (permanent) gives true,
            // 0xC0 (permanent and tentative) gives false.
            e.preferred = (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED)) == 0;
            int index = static_cast<int>(msg->ifa_index);
            auto name = names.find(index);
            // The two dumps are not one snapshot: an interface added between them has no name yet,
            // so its index is used as text, such as "7".
            e.adapter = name != names.end() ? name->second : std::to_string(index);
            found.emplace_back(index, std::move(e));
        });
        if (!addrs) return std::unexpected(addrs.error());

        // The kernel dumps IPv4 before IPv6; the system's adapter order is by interface, each with its
        // addresses, so sort stably by interface index.
        std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<AddressEntry> out;
        out.reserve(found.size());
        // The index served only for sorting and is dropped here.
        for (auto& f : found) out.push_back(std::move(f.second));
        return out;
    }

    TextResult<std::vector<LinkEntry>> links() override {
        auto found = indexed_links();
        if (!found) return std::unexpected(found.error());
        std::vector<LinkEntry> out;
        out.reserve(found->size());
        for (auto& f : *found) out.push_back(std::move(f.second));
        return out;
    }
};

}  // namespace

// Creating the object opens no socket; each call opens and closes its own.
std::unique_ptr<NetworkAdapters> make_rtnetlink_adapters() { return std::make_unique<RtnetlinkAdapters>(); }

}  // namespace ovra::platform
