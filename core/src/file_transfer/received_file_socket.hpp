// A loopback WebSocket through which the desktop program's own page hands the bytes of a file it
// receives to a ReceivedFileWriters as binary messages, without the bridge's text encoding per piece.
// open() starts the listener on first use (127.0.0.1, a port of the OS's choosing, a fresh 256-bit
// key) and gives the port and key. The page connects to ws://127.0.0.1:{port}/receive offering the
// subprotocols "ovra-receive" and "key.{key}" (in a header, so the key never shows in the URL the web
// engine reports on a failure). Only such an upgrade from `origin` is accepted, with "ovra-receive" as
// its protocol; anything else is answered 403 and closed. Each binary message is one piece:
//   [1 byte n][n bytes handle (from open_received_file)][8 bytes offset, big-endian][the bytes]
// with at most kMaxSocketPiece bytes, written with ReceivedFileWriters::write_at on the listener's
// thread, and answered in order by one text message: "ok", or "failed: {text}" with the writer's
// failure text (an unknown handle, a write error). Anything else (a text message, a short header, a
// longer message) closes the connection. The destructor closes the listener and every connection.
#pragma once

#include "engine/core_error.hpp"
#include "file_transfer/received_file_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ovra {

class ReceivedFileSocket {
public:
    // Two frames of the file channels: a piece the page gathers stays below it.
    static constexpr std::size_t kMaxSocketPiece = 128 * 1024;
    static constexpr std::size_t kMaxHandle = 64;
    static constexpr std::size_t kMaxConnections = 16;
    static constexpr std::string_view kProtocol = "ovra-receive";
    static constexpr std::string_view kPath = "/receive";

    struct Address {
        std::uint16_t port = 0;
        std::string key;  // lowercase hex; never logged
    };

    ReceivedFileSocket(ReceivedFileWriters& writers, std::string origin);
    ~ReceivedFileSocket();
    ReceivedFileSocket(const ReceivedFileSocket&) = delete;
    ReceivedFileSocket& operator=(const ReceivedFileSocket&) = delete;

    TextResult<Address> open();

private:
    struct Listener;
    ReceivedFileWriters& writers_;
    std::string origin_;
    std::mutex mutex_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace ovra
