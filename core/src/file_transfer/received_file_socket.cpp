/*
 * Runs a small WebSocket server on its own thread and passes each received piece to the file
 * writers. open() builds a Listener, which binds the port, makes the key and starts one io_context
 * thread; accept_loop then starts a serve coroutine for each connection it admits to the count.
 * serve reads the HTTP upgrade, checks it with admits, and then repeats read, write to disk,
 * answer. Since a single thread runs all the coroutines, a disk write on one connection holds up
 * the others.
 */
#include "file_transfer/received_file_socket.hpp"

#include "engine/uuid.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

namespace ovra {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<beast::tcp_stream>;

// Bounds the HTTP request phase and also the WebSocket opening and closing handshakes.
constexpr auto kHandshakeTime = std::chrono::seconds(10);
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kOffsetBytes = 8;
// The largest well-formed message: 1 + 64 + 8 + 131072 = 131145 bytes. Beast fails the read of a
// longer one, which ends the connection.
constexpr std::size_t kMaxMessage = 1 + ReceivedFileSocket::kMaxHandle + kOffsetBytes + ReceivedFileSocket::kMaxSocketPiece;

// Turns 32 random bytes into 64 hex digits, high half first, so 0xa7 becomes "a7". The raw bytes
// are wiped because the key could be rebuilt from them.
std::string random_key() {
    std::array<std::uint8_t, 32> bytes{};
    fill_random(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (auto b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0xf];
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

// Compares in a time that does not depend on where the texts differ. The sizes must be checked
// first, because CRYPTO_memcmp reads a.size() bytes from both sides.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// True when the offered subprotocols are ours and the key ("a, b" as the web engine joins them).
bool offers(std::string_view offered, std::string_view key_token) {
    bool ours = false;
    bool keyed = false;
    while (!offered.empty()) {
        const auto comma = offered.find(',');
        auto token = offered.substr(0, comma);
        // For the last token there is no comma: substr took the whole rest, and clearing the text
        // ends the loop.
        offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
        while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
        while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
        if (token == ReceivedFileSocket::kProtocol) ours = true;
        else if (same_text(token, key_token)) keyed = true;
    }
    // Both tokens are required, in either order, and other tokens are ignored.
    return ours && keyed;
}

// handle and bytes are views into the received message, so a Piece must not outlive that buffer.
struct Piece {
    std::string_view handle;
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

std::optional<Piece> read_piece(std::span<const std::uint8_t> message) {
    if (message.empty()) return std::nullopt;
    const std::size_t n = message[0];
    // The size is checked before the handle or offset is read. With n = 36 at least 45 bytes are
    // needed; exactly 45 gives a piece without data.
    if (n == 0 || n > ReceivedFileSocket::kMaxHandle || message.size() < 1 + n + kOffsetBytes) return std::nullopt;
    Piece piece;
    piece.handle = std::string_view(reinterpret_cast<const char*>(message.data() + 1), n);
    for (std::size_t i = 0; i < kOffsetBytes; ++i) piece.offset = (piece.offset << 8) | message[1 + n + i];
    piece.bytes = message.subspan(1 + n + kOffsetBytes);
    // The limit on the whole message is not enough here: with n = 1, a message of 131145 bytes
    // would carry 131135 bytes of data, above the 131072 allowed.
    if (piece.bytes.size() > ReceivedFileSocket::kMaxSocketPiece) return std::nullopt;
    return piece;
}

}  // namespace

// Everything the listener's thread uses. io is declared before acceptor because the acceptor is
// constructed from it.
struct ReceivedFileSocket::Listener {
    ReceivedFileWriters& writers;
    std::string origin;
    std::string key_token;  // "key.{key}"
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<std::size_t> connections = 0;
    std::thread thread;
    Address address;

    Listener(ReceivedFileWriters& w, std::string o) : writers(w), origin(std::move(o)) {}

    // The thread is joined before any member goes away, since its coroutines use them, and before
    // the key is wiped, since admits reads it. There is no thread to join when open() failed
    // before starting one.
    ~Listener() {
        io.stop();
        if (thread.joinable()) thread.join();
        OPENSSL_cleanse(address.key.data(), address.key.size());
        OPENSSL_cleanse(key_token.data(), key_token.size());
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            if (connections.load() >= kMaxConnections) continue;  // the socket closes as it goes
            ++connections;
            // The completion handler runs whether serve returns or throws, so the slot is given
            // back either way. It drops the exception, so a broken connection does not end
            // io.run() for the others.
            asio::co_spawn(io, serve(std::move(socket)), [this](std::exception_ptr) { --connections; });
        }
    }

    // The target and origin must match exactly; "/receive?x=1" is refused, for example.
    bool admits(const http::request<http::empty_body>& request) const {
        return websocket::is_upgrade(request) && request.target() == kPath &&
               request[http::field::origin] == origin && offers(request[http::field::sec_websocket_protocol], key_token);
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // One deadline covers reading the request and, for a refused one, sending the answer.
        stream.expires_after(kHandshakeTime);
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(0);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        const auto request = parser.release();
        if (!admits(request)) {
            http::response<http::empty_body> refused(http::status::forbidden, request.version());
            refused.set(http::field::connection, "close");
            refused.prepare_payload();
            co_await http::async_write(stream, refused, asio::use_awaitable);
            stream.socket().shutdown(tcp::socket::shutdown_both);
            co_return;
        }
        // The WebSocket stream has its own timeouts, so the timer of the TCP stream below must be
        // off or it would cut the connection later.
        stream.expires_never();
        WebSocket ws(std::move(stream));
        // No idle timeout and no pings: a page may pause between pieces for as long as it likes.
        ws.set_option(websocket::stream_base::timeout{kHandshakeTime, websocket::stream_base::none(), false});
        ws.read_message_max(kMaxMessage);
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::sec_websocket_protocol, kProtocol);
        }));
        // The upgrade request has already been read from the socket, so it is handed over here
        // instead of being read again.
        co_await ws.async_accept(request, asio::use_awaitable);
        // Applies to the outgoing answers only; got_binary reports the type of each incoming
        // message.
        ws.text(true);
        for (;;) {
            // A new buffer for each message, so its data starts at the length byte; it lives until
            // the answer is sent, which keeps the piece's views valid.
            beast::flat_buffer message;
            co_await ws.async_read(message, asio::use_awaitable);
            const auto data = message.cdata();
            const auto piece = ws.got_binary()
                ? read_piece({static_cast<const std::uint8_t*>(data.data()), data.size()})
                : std::nullopt;
            if (!piece) {
                co_await ws.async_close(websocket::close_code::policy_error, asio::use_awaitable);
                co_return;
            }
            // Disk work on this thread keeps the pieces in the page's order and the answers with them.
            auto written = writers.write_at(piece->handle, piece->offset, piece->bytes);
            const std::string answer = written ? std::string("ok") : "failed: " + written.error();
            // The next read starts only after this write has finished, so each connection has at
            // most one piece in work.
            co_await ws.async_write(asio::buffer(answer), asio::use_awaitable);
        }
    }
};

ReceivedFileSocket::ReceivedFileSocket(ReceivedFileWriters& writers, std::string origin)
    : writers_(writers), origin_(std::move(origin)) {}

// Defined here because unique_ptr needs the complete Listener type to delete it.
ReceivedFileSocket::~ReceivedFileSocket() = default;

TextResult<ReceivedFileSocket::Address> ReceivedFileSocket::open() {
    std::lock_guard lock(mutex_);
    // Later calls give the same port and key; the mutex keeps two first calls from starting two
    // listeners.
    if (listener_) return listener_->address;
    // Kept local until every step has worked: on a failure it is destroyed, listener_ stays null
    // and the next open() tries again.
    auto listener = std::make_unique<Listener>(writers_, origin_);
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    listener->acceptor.open(loopback.protocol(), ec);
    if (!ec) listener->acceptor.bind(loopback, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("無法開啟接收通道: " + ec.message());
    // Binding to port 0 lets the system choose, so the real port is known only from the bound
    // acceptor.
    listener->address = Address{listener->acceptor.local_endpoint().port(), random_key()};
    listener->key_token = "key." + listener->address.key;
    // The accept loop must be queued before the thread starts, because io.run() returns at once
    // when it has no work.
    asio::co_spawn(listener->io, listener->accept_loop(), [](std::exception_ptr) {});
    listener->thread = std::thread([io = &listener->io] { io->run(); });
    listener_ = std::move(listener);
    return listener_->address;
}

}  // namespace ovra
