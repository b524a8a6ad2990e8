// The client's secure WebSocket: parsing the endpoint URL and opening TCP, TLS and the upgrade as one
// operation under a time limit. TLS verifies the server against the system's root certificates
// (OpenSSL's default paths, so SSL_CERT_FILE / SSL_CERT_DIR apply) and checks the host name; SNI is
// sent for host names. The upgrade request carries only the standard headers. There is no switch
// that turns verification off. Every message written on the stream goes out as one frame (the
// layer's automatic fragmentation is off).
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace ovra {

using WebSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

struct WsEndpoint {
    std::string host;         // name or address, without brackets
    std::string port;         // "443" unless the URL names one
    std::string host_header;  // host (and port when given) as written in the URL
    std::string target;       // path and query, "/" at least
};

// The URL parser's error text on failure. Only "wss" URLs with a host are accepted.
TextResult<WsEndpoint> parse_ws_endpoint(std::string_view url);

// A client TLS context that trusts the system's roots.
asio::ssl::context make_client_tls_context();

enum class OpenFailure { Error, TimedOut };
struct OpenError {
    OpenFailure kind;
    std::string text;  // the error's text (empty for a time-out)
};

// Resolves, connects, runs the TLS handshake and the WebSocket upgrade on `ex` (which must be a
// strand or single-threaded: the returned stream is used there). The time limit covers all steps.
Task<std::expected<std::shared_ptr<WebSocket>, OpenError>> open_websocket(
    asio::any_io_executor ex, asio::ssl::context& tls, const WsEndpoint& endpoint,
    std::chrono::steady_clock::duration limit);

enum class ReadOutcome { Message, TooLarge };

// Reads the next whole message into `buffer` (cleared first) in parts, keeping at most `cap` bytes of
// it: a longer message is read to its end and thrown away (TooLarge, `buffer` left empty), so one
// stranger's oversized message costs neither memory nor the connection (the layer's own size limit,
// which fails the stream, is turned off for it). Control frames are answered by the layer meanwhile;
// a stream error or a close ends the read with its error.
Task<std::expected<ReadOutcome, boost::system::error_code>> read_capped_message(WebSocket& ws,
                                                                                 boost::beast::flat_buffer& buffer,
                                                                                 std::size_t cap);

}  // namespace ovra
