/*
 * Opens a client WebSocket over TLS and reads its messages under a size cap. parse_ws_endpoint
 * splits a URL into the strings the later steps use; open_websocket then races open_steps, which
 * runs lookup, connect, TLS handshake and upgrade in that order, against limit_opening. The two
 * tasks share one Opening: the timer marks it and closes its socket, and open_websocket reads the
 * mark to tell a time-out from other failures. read_capped_message works on the opened stream and
 * keeps no state between calls.
 */
#include "signaling/websocket.hpp"

#include "engine/channel.hpp"
#include "engine/race.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace ovra {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct Opening {
    std::shared_ptr<WebSocket> ws;
    bool timed_out = false;
};

using Addresses = std::vector<tcp::endpoint>;
using Lookup = std::expected<Addresses, std::string>;

Lookup lookup(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // EAI_SYSTEM only says that the reason is in errno, so errno has to be read before another
    // call can change it.
    if (rc != 0) return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    Addresses addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length test keeps the copy below within what an endpoint can hold; the copied bytes
        // include the family, which tells the endpoint whether it is IPv4 or IPv6.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_in6)) continue;
        tcp::endpoint endpoint;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        addresses.push_back(endpoint);
    }
    if (addresses.empty()) return std::unexpected(std::string(::gai_strerror(EAI_NONAME)));
    return addresses;
}

// The system's resolver cannot be interrupted, so the lookup runs on a thread of its own and is
// awaited through a channel: when the opening's limit passes, the wait is cancelled and the lookup
// abandoned (its thread ends whenever the resolver gives up), so the limit holds whatever the
// resolver does.
Task<Lookup> resolve(const WsEndpoint& ep) {
    auto [tx, rx] = Channel<Lookup>::make(1);
    try {
        // The thread owns copies of host and port because it can outlive this coroutine and `ep`.
        // The result of try_send is ignored: after a time-out nobody may be left to receive it.
        std::thread([tx = std::move(tx), host = ep.host, port = ep.port] { (void)tx.try_send(lookup(host, port)); })
            .detach();
    } catch (const std::system_error& e) {
        co_return std::unexpected(std::string(e.what()));
    }
    auto result = co_await rx.recv();
    if (!result) co_return std::unexpected(std::string("name resolution cancelled"));
    co_return std::move(*result);
}

// The steps of the opening; errors are returned, never thrown.
Task<std::expected<void, std::string>> open_steps(Opening& o, const WsEndpoint& ep) {
    boost::system::error_code ec;
    // Every socket step below reports through this one `ec`, so it must be checked before the next
    // step overwrites it.
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    auto addresses = co_await resolve(ep);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));

    // Given the whole list, async_connect tries the addresses in turn and fails only when none of
    // them accepts.
    co_await beast::get_lowest_layer(*o.ws).async_connect(*addresses, token);
    if (ec) co_return std::unexpected(ec.message());

    auto& tls = o.ws->next_layer();
    boost::system::error_code not_an_address;
    // Parsing serves only as a test: an IP literal leaves the error clear and gets no SNI, while a
    // name such as example.com sets it and is sent as the server name.
    asio::ip::make_address(ep.host, not_an_address);
    if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
        co_return std::unexpected("cannot set the TLS server name");
    }
    // Both settings take part in the handshake, so they must be in place before it starts.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(ep.host));
    co_await tls.async_handshake(asio::ssl::stream_base::client, token);
    if (ec) co_return std::unexpected(ec.message());

    // Only the standard upgrade headers: no user agent, no subprotocol, no extension.
    o.ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    websocket::response_type response;
    co_await o.ws->async_handshake(response, ep.host_header, ep.target, token);
    // Only a declined upgrade comes with an HTTP answer worth reporting: a 403, for example, adds
    // "(HTTP 403)" to the error text.
    if (ec == websocket::error::upgrade_declined) {
        co_return std::unexpected(ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")");
    }
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

// Ends the opening when the limit passes: the lookup's wait is cancelled and pending socket steps fail
// at once once their socket is closed.
Task<void> limit_opening(Opening& o, std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // A cancelled wait throws here, so the mark is set and the socket closed only when the full
    // limit has run out.
    co_await timer.async_wait(asio::use_awaitable);
    o.timed_out = true;
    beast::get_lowest_layer(*o.ws).close();
}

}  // namespace

TextResult<WsEndpoint> parse_ws_endpoint(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected(parsed.error().message());
    const auto& u = *parsed;
    if (u.scheme() != "wss") return std::unexpected("unsupported URL scheme: " + std::string(u.scheme()));
    if (!u.has_authority() || u.encoded_host().empty()) return std::unexpected(std::string("empty host"));
    WsEndpoint ep;
    ep.host = u.host_address();
    ep.port = u.has_port() ? std::string(u.port()) : "443";
    ep.host_header = u.encoded_host_and_port();
    ep.target = u.encoded_target();
    // A URL without a path gives an empty target or a bare query, but the request line needs a
    // leading slash: "?a=1" becomes "/?a=1".
    if (ep.target.empty() || ep.target.front() != '/') ep.target.insert(0, "/");
    return ep;
}

asio::ssl::context make_client_tls_context() {
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    return tls;
}

Task<std::expected<std::shared_ptr<WebSocket>, OpenError>> open_websocket(
    asio::any_io_executor ex, asio::ssl::context& tls, const WsEndpoint& endpoint,
    std::chrono::steady_clock::duration limit) {
    Opening o{std::make_shared<WebSocket>(ex, tls)};
    o.ws->auto_fragment(false);  // one message, one frame, whatever its size
    // Both tasks hold references to `o` in this frame, and the steps also to the caller's
    // `endpoint`, which must stay alive until this coroutine ends.
    auto outcome = co_await race(open_steps(o, endpoint), limit_opening(o, limit));
    // Tested before the outcome is read: once the mark is set the socket is closed, so even steps
    // that finished at the last moment yield no usable stream.
    if (o.timed_out) co_return std::unexpected(OpenError{OpenFailure::TimedOut, {}});
    auto& result = std::get<0>(outcome);
    if (!result) co_return std::unexpected(OpenError{OpenFailure::Error, result.error()});
    co_return o.ws;
}

Task<std::expected<ReadOutcome, boost::system::error_code>> read_capped_message(WebSocket& ws,
                                                                                 beast::flat_buffer& buffer,
                                                                                 std::size_t cap) {
    // What a discarded message is read in at a time.
    constexpr std::size_t kDiscardPart = 64 * 1024;
    // Zero means no limit to the layer.
    ws.read_message_max(0);
    buffer.consume(buffer.size());
    bool too_large = false;
    do {
        // Asking for one byte beyond the cap tells a full message from an oversized one. With a
        // cap of 10, a message of 10 bytes still leaves room for 1, and an eleventh byte makes the
        // size 11. The room is never 0, since the buffer holds at most `cap` bytes whenever
        // `too_large` is false.
        const std::size_t room = too_large ? kDiscardPart : cap + 1 - buffer.size();
        boost::system::error_code ec;
        co_await ws.async_read_some(buffer, room, asio::redirect_error(asio::use_awaitable, ec));
        // On an error the buffer may still hold the first parts of an unfinished message.
        if (ec) co_return std::unexpected(ec);
        if (buffer.size() > cap) too_large = true;
        // `too_large` stays set until the message ends, so each later part is dropped as soon as
        // it arrives.
        if (too_large) buffer.consume(buffer.size());
    } while (!ws.is_message_done());
    co_return too_large ? ReadOutcome::TooLarge : ReadOutcome::Message;
}

}  // namespace ovra
