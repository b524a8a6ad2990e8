// The loopback socket the desktop program's page saves received pieces through: only the page's
// origin with the key gets in, pieces land at their offsets, a failed write is answered with the
// writer's text, and bad input closes the connection without harm to the listener.
#include "file_transfer/received_file_socket.hpp"
#include "fixture.hpp"
#include "support/read_file.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace ovra {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The fixture's socket is built with this origin, and clients must send exactly the same text to
// get in.
constexpr std::string_view kOrigin = "ovra://app";

// Builds one message as the socket expects it: a length byte, the handle, the offset in 8 bytes,
// then the file's bytes. For handle "ab", offset 6 and "world" that is 1 + 2 + 8 + 5 = 16 bytes.
std::vector<std::uint8_t> piece(std::string_view handle, std::uint64_t offset, std::string_view bytes) {
    // The braces make a vector of one element holding the length, not a vector of that many
    // elements. A handle above 255 bytes would wrap here.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(handle.size())};
    out.insert(out.end(), handle.begin(), handle.end());
    // Highest byte first: the shifts 56, 48, down to 0 give eight bytes.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(offset >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// One object is one connection. Every call blocks until it is done, so nothing has to run the
// io_context, and failures come back as text that a test can compare or print.
class Client {
public:
    // The handshake's failure text, or empty when the upgrade was accepted.
    std::string connect(std::uint16_t port, std::string_view target, std::string_view origin, std::string_view protocols) {
        beast::error_code ec;
        ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (ec) return ec.message();
        // Must be set before the handshake, which applies it to the upgrade request. The lambda
        // holds copies because the stream keeps it after the string views' call has ended. An
        // empty argument leaves its header out instead of sending it empty.
        ws_.set_option(websocket::stream_base::decorator(
            [origin = std::string(origin), protocols = std::string(protocols)](websocket::request_type& r) {
                if (!origin.empty()) r.set(beast::http::field::origin, origin);
                if (!protocols.empty()) r.set(beast::http::field::sec_websocket_protocol, protocols);
            }));
        websocket::response_type response;
        ws_.handshake(response, "127.0.0.1", target, ec);
        if (ec) return ec.message();
        // An accepted upgrade is not enough: the server must also name the protocol it chose, and
        // it must be the plain name and not the entry with the key.
        return response[beast::http::field::sec_websocket_protocol] == "ovra-receive" ? "" : "no protocol chosen";
    }
    // The answer to one binary message; the read's failure text when the connection closed.
    std::string send(const std::vector<std::uint8_t>& message) {
        beast::error_code ec;
        // The mode stays set on the stream, so both send functions choose theirs before writing.
        ws_.binary(true);
        ws_.write(asio::buffer(message), ec);
        return ec ? ec.message() : read();
    }
    std::string send_text(std::string_view text) {
        beast::error_code ec;
        ws_.text(true);
        ws_.write(asio::buffer(text.data(), text.size()), ec);
        return ec ? ec.message() : read();
    }

private:
    // When the server closes instead of answering, the read fails and its error text is returned,
    // which never equals "ok".
    std::string read() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return ec.message();
        return beast::buffers_to_string(buffer.data());
    }
    // Declared before the stream that is built on it, so it is also destroyed after it.
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
};

class ReceivedFileSocketTest : public test::FileTransferFixture {
protected:
    // Leaves an open listener and an open file behind. A failed ASSERT here keeps the test's body
    // from running with an empty address or handle.
    void SetUp() override {
        auto opened = socket.open();
        ASSERT_TRUE(opened) << opened.error();
        address = *opened;
        auto h = writers.open("in.bin");
        ASSERT_TRUE(h) << h.error();
        handle = *h;
    }
    // The key travels as a second entry in the subprotocol header, which a browser's WebSocket
    // constructor lets a page fill in.
    std::string offered() const { return "ovra-receive, key." + address.key; }
    std::string connect(Client& client) { return client.connect(address.port, "/receive", kOrigin, offered()); }
    // Spends the handle, so call it once, after the last piece. A failure comes back as text and
    // so shows up in the comparison.
    std::string finished() {
        auto path = writers.finish(handle);
        return path ? test::read_file(*path) : "finish failed: " + path.error();
    }

    // The test and the socket work on the same writers, which is how a test can finish a file
    // whose pieces came over the socket. It must stay above the socket, which is built from it.
    ReceivedFileWriters writers;
    ReceivedFileSocket socket{writers, std::string(kOrigin)};
    ReceivedFileSocket::Address address;
    std::string handle;
};

TEST_F(ReceivedFileSocketTest, WritesPiecesAtTheirOffsetsAndAnswersEachInOrder) {
    EXPECT_EQ(address.key.size(), 64u);
    // Opening again must hand back the same port and key, or the address already given out would
    // stop working.
    auto again = socket.open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, address.port);
    EXPECT_EQ(again->key, address.key);

    Client client;
    ASSERT_EQ(connect(client), "");
    // "world" covers offsets 6 to 10 and is written before the bytes in front of it; the big piece
    // then starts at 11.
    EXPECT_EQ(client.send(piece(handle, 6, "world")), "ok");
    EXPECT_EQ(client.send(piece(handle, 0, "hello ")), "ok");
    // The limit counts the file's bytes alone: this message is longer by its handle and offset and
    // must still be accepted.
    const std::string big(ReceivedFileSocket::kMaxSocketPiece, 'z');
    EXPECT_EQ(client.send(piece(handle, 11, big)), "ok");
    EXPECT_EQ(finished(), "hello world" + big);
}

TEST_F(ReceivedFileSocketTest, RefusesAConnectionWithoutTheKeyOrFromAnotherOrigin) {
    std::string wrong_key = offered();
    // Changes the last character to one that surely differs, keeping the length, so only the key's
    // value is wrong.
    wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
    const std::string origin(kOrigin);
    struct Case {
        std::string path, origin, protocols;
    };
    // The first rows keep path and origin right and vary what is offered: name or key missing, key
    // altered, one character too long, empty, or moved to the query. The last ones offer the right
    // key with a wrong path or origin.
    const std::vector<Case> refused = {
        {"/receive", origin, ""},
        {"/receive", origin, "ovra-receive"},
        {"/receive", origin, "key." + address.key},
        {"/receive", origin, wrong_key},
        {"/receive", origin, offered() + "0"},
        {"/receive", origin, "ovra-receive, key."},
        {"/receive?key=" + address.key, origin, "ovra-receive"},
        {"/other", origin, offered()},
        {"/receive", "", offered()},
        {"/receive", "http://127.0.0.1", offered()},
        {"/receive", "null", offered()},
    };
    for (const auto& c : refused) {
        Client client;
        EXPECT_NE(client.connect(address.port, c.path, c.origin, c.protocols), "") << c.path << " " << c.origin << " " << c.protocols;
        // Sends a piece with a valid handle even after the refusal. The empty file at the end
        // shows that none of them was written.
        EXPECT_NE(client.send(piece(handle, 0, "x")), "ok") << c.path << " " << c.origin << " " << c.protocols;
    }
    EXPECT_EQ(finished(), "");
}

TEST_F(ReceivedFileSocketTest, AnswersAFailedWriteWithTheWritersTextAndGoesOn) {
    Client client;
    ASSERT_EQ(connect(client), "");
    // The writer's own text arrives after "failed: ", and the connection stays open for the next
    // piece.
    EXPECT_EQ(client.send(piece("no-such-handle", 0, "x")), "failed: 接收檔案不存在或已結束");
    // Past the largest offset a file can have: the write itself fails.
    const auto past_end = client.send(piece(handle, std::numeric_limits<std::int64_t>::max(), "x"));
    EXPECT_TRUE(past_end.starts_with("failed: 無法儲存接收檔案: ")) << past_end;
    // Same connection and same handle: neither failure ended the file or left bytes in it.
    EXPECT_EQ(client.send(piece(handle, 0, "kept")), "ok");
    EXPECT_EQ(finished(), "kept");
}

TEST_F(ReceivedFileSocketTest, BadInputClosesTheConnectionAndTheListenerServesTheNext) {
    auto oversized = piece(handle, 0, std::string(ReceivedFileSocket::kMaxSocketPiece + 1, 'x'));
    auto long_handle = piece(std::string(ReceivedFileSocket::kMaxHandle + 1, 'h'), 0, "x");
    // Without file bytes the message ends with the offset, so cutting one byte leaves seven of its
    // eight.
    auto short_header = piece(handle, 0, "");
    short_header.resize(short_header.size() - 1);
    // A new client for each message, as each one costs its connection. The last message is empty
    // and lacks even the length byte.
    for (const auto& message : {oversized, long_handle, short_header, std::vector<std::uint8_t>{}}) {
        Client client;
        ASSERT_EQ(connect(client), "");
        EXPECT_NE(client.send(message), "ok") << message.size();
    }
    {
        Client client;
        ASSERT_EQ(connect(client), "");
        EXPECT_NE(client.send_text("hello"), "ok");
    }
    // Had the oversized piece been written, the file would be longer than "after".
    Client client;
    ASSERT_EQ(connect(client), "");
    EXPECT_EQ(client.send(piece(handle, 0, "after")), "ok");
    EXPECT_EQ(finished(), "after");
}

}  // namespace
}  // namespace ovra
