#include "signaling/websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>

namespace ovra {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct Opening {
    std::shared_ptr<WebSocket> ws;
    tcp::resolver resolver;
    bool timed_out = false;
};

// The steps of the opening; errors are returned, never thrown.
Task<std::expected<void, std::string>> open_steps(Opening& o, const WsEndpoint& ep) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    auto addresses = co_await o.resolver.async_resolve(ep.host, ep.port, token);
    if (ec) co_return std::unexpected(ec.message());

    co_await beast::get_lowest_layer(*o.ws).async_connect(addresses, token);
    if (ec) co_return std::unexpected(ec.message());

    auto& tls = o.ws->next_layer();
    boost::system::error_code not_an_address;
    asio::ip::make_address(ep.host, not_an_address);
    if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
        co_return std::unexpected("cannot set the TLS server name");
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(ep.host));
    co_await tls.async_handshake(asio::ssl::stream_base::client, token);
    if (ec) co_return std::unexpected(ec.message());

    // Only the standard upgrade headers: no user agent, no subprotocol, no extension.
    o.ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    websocket::response_type response;
    co_await o.ws->async_handshake(response, ep.host_header, ep.target, token);
    if (ec == websocket::error::upgrade_declined) {
        co_return std::unexpected(ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")");
    }
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

// Ends the opening when the limit passes: pending steps fail at once once their socket is closed.
Task<void> limit_opening(Opening& o, std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
    o.timed_out = true;
    o.resolver.cancel();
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
    Opening o{std::make_shared<WebSocket>(ex, tls), tcp::resolver(ex)};
    auto outcome = co_await (open_steps(o, endpoint) || limit_opening(o, limit));
    if (o.timed_out) co_return std::unexpected(OpenError{OpenFailure::TimedOut, {}});
    auto& result = std::get<0>(outcome);
    if (!result) co_return std::unexpected(OpenError{OpenFailure::Error, result.error()});
    co_return o.ws;
}

}  // namespace ovra
