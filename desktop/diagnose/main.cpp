// diagnose: checks from the console whether the signaling endpoint can be reached and answers. It
// connects (TCP, TLS verified against the system's roots, WebSocket upgrade), prints the handshake
// response, sends a login under a test ID and prints the first thing the server sends within five
// seconds. It ends with status 0 when every network step succeeded, 1 when one failed (its lines are
// on standard error), so that scripts can tell the two apart. The endpoint is wss://<OVRA_SIGNALING_HOST>/ws; the
// environment variable OVRA_SIGNALING_URL replaces it (tests and local runs).
#include "format.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using WebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr const char* kTestId = "test_diag_123";
constexpr auto kWait = std::chrono::seconds(5);

void out(const std::string& line) { std::cout << line << '\n' << std::flush; }
void err(const std::string& line) { std::cerr << line << '\n' << std::flush; }

std::string endpoint_text() {
    if (const char* url = std::getenv("OVRA_SIGNALING_URL"); url && *url) return url;
    return std::string("wss://") + OVRA_SIGNALING_HOST + "/ws";
}

// The three failure lines of the connection step: the kind of failure with the error's details,
// then the readable message.
void connection_failed(const char* kind, const char* prefix, const boost::system::error_code& ec,
                       const std::string& message) {
    err("連線失敗！");
    err(std::string("錯誤詳情 (Error Root Cause): ") + kind + " { category: " + diagnose::quoted(ec.category().name()) +
        ", value: " + std::to_string(ec.value()) + ", message: " + diagnose::quoted(ec.message()) + " }");
    err(std::string("錯誤說明: ") + prefix + message);
}

// The socket is closed from outside: every pending operation on it ends at once.
void drop(WebSocket& ws) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

asio::awaitable<std::optional<std::string>> wait_timer(WebSocket& ws) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kWait);
    co_await timer.async_wait(asio::use_awaitable);
    drop(ws);
    co_return std::nullopt;
}

// The first item from the server, as the line to print (stdout) or, when reading fails, the error
// line (stderr, marked by a leading '!').
asio::awaitable<std::optional<std::string>> read_first(WebSocket& ws, const std::optional<std::string>& control) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (control) co_return *control;
    if (!ec) {
        const auto data = beast::buffers_to_string(buffer.data());
        if (ws.got_text()) co_return diagnose::text_item(data);
        co_return diagnose::bytes_item(
            "Binary", std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        if (reason.code == websocket::close_code::none) co_return diagnose::close_item(std::nullopt);
        co_return diagnose::close_item(std::pair{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())});
    }
    co_return "!" + ec.message();
}

asio::awaitable<bool> run(boost::urls::url_view url) {
    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    if (url.scheme() != "wss") {
        connection_failed("Url", "URL error: ", make_error_code(boost::system::errc::protocol_not_supported),
                          "URL scheme not supported");
        co_return false;
    }
    const std::string host = url.host_address();
    const std::string port = url.has_port() ? std::string(url.port()) : "443";

    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    WebSocket ws(ex, tls);

    tcp::resolver resolver(ex);
    auto addresses = co_await resolver.async_resolve(host, port, token);
    if (!ec) co_await beast::get_lowest_layer(ws).async_connect(addresses, token);
    if (ec) {
        connection_failed("Io", "IO error: ", ec, ec.message());
        co_return false;
    }

    boost::system::error_code not_an_address;
    asio::ip::make_address(host, not_an_address);
    if (not_an_address) SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str());
    ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, token);
    if (ec) {
        connection_failed("Tls", "TLS error: ", ec, ec.message());
        co_return false;
    }

    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    websocket::response_type response;
    std::string target(url.encoded_target());
    if (target.empty()) target = "/";
    co_await ws.async_handshake(response, url.encoded_host_and_port(), target, token);
    if (ec == websocket::error::upgrade_declined) {
        connection_failed("Http", "HTTP error: ", ec,
                          std::to_string(response.result_int()) + " " +
                              std::string(beast::http::obsolete_reason(response.result())));
        co_return false;
    }
    if (ec) {
        connection_failed("Protocol", "WebSocket protocol error: ", ec, ec.message());
        co_return false;
    }

    out("連線成功！");
    out("HTTP 握手響應狀態碼: " + std::to_string(response.result_int()) + " " +
        std::string(beast::http::obsolete_reason(response.result())));
    out("HTTP 響應頭:");
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : response) headers.emplace_back(field.name_string(), field.value());
    for (const auto& line : diagnose::header_lines(headers)) out(line);

    out(std::string("發送登入封包，ID: ") + kTestId);
    ws.text(true);
    const std::string login = std::string(R"({"id":")") + kTestId + R"(","type":"login"})";
    co_await ws.async_write(asio::buffer(login), token);
    if (ec) {
        err("發送登入封包失敗: " + ec.message());
        co_return false;
    }
    out("登入封包發送成功，等待 5 秒接收伺服器消息...");

    // Pings and pongs are answered by the WebSocket layer; the first one still counts as the item.
    std::optional<std::string> control;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (control || kind == websocket::frame_type::close) return;
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        control = diagnose::bytes_item(kind == websocket::frame_type::ping ? "Ping" : "Pong", bytes);
        drop(ws);
    });
    auto first = co_await (read_first(ws, control) || wait_timer(ws));
    bool read = true;
    if (first.index() == 1) {
        out("5 秒內未收到任何伺服器響應，連線正常。");
    } else if (const auto& item = std::get<0>(first); item && item->starts_with('!')) {
        err("讀取伺服器訊息出錯: " + item->substr(1));
        read = false;
    } else if (item) {
        out("接收到伺服器訊息: " + *item);
    } else {
        out("伺服器關閉了連線。");
    }
    drop(ws);  // no closing handshake
    co_return read;
}

}  // namespace

int main() {
    std::optional<asio::io_context> io;
    try {
        io.emplace();
    } catch (const std::exception& e) {
        err(std::string("Failed building the Runtime: ") + e.what());
        return 101;
    }
    const std::string endpoint = endpoint_text();
    out("=== ovra 信令伺服器連線診斷工具 ===");
    out("嘗試解析 URL: " + endpoint);
    const auto parsed = diagnose::parse_endpoint(endpoint);
    if (!parsed.url) {
        err("URL 解析失敗: " + parsed.error);
        return 1;
    }
    out("URL 解析成功: " + diagnose::url_debug(*parsed.url));
    out("開始連線信令伺服器 ConnectAsync...");
    bool succeeded = false;
    asio::co_spawn(*io, run(*parsed.url), [&succeeded](std::exception_ptr e, bool ok) {
        succeeded = !e && ok;
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            err(std::string("錯誤: ") + ex.what());
        }
    });
    io->run();
    return succeeded ? 0 : 1;
}
