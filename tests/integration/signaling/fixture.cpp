/*
 * Runs the counterparts the signaling tests talk to: a Node relay as a child process, a websocket
 * peer, a TCP gate that can hold or freeze connections, and a TLS server that records raw
 * websocket frames. The in-process ones each run an io_context on their own thread, while the
 * relay has a thread reading its trace output. Results gather in logs guarded by a mutex, and
 * tests wait on a condition variable with a timeout. Destructors stop the work and join the thread
 * before the state it uses is freed.
 */
#include "fixture.hpp"

#include "signaling/websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovra::test {

namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {
const fs::path kRelayDir = OVRA_SOURCE_DIR "/tools/relay";

bool on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}
}  // namespace

// Checks the requirements in order and names the first one missing; an empty string means the
// relay can be started.
std::string relay_unavailable_reason() {
    if (!on_path("node")) return "node is not installed";
    if (!on_path("openssl")) return "openssl is not installed";
    if (!fs::exists(kRelayDir / "node_modules" / "ws")) return "tools/relay has no node_modules (run scripts/install-deps)";
    return {};
}

TestCertificates TestCertificates::make() {
    // mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/ovra-certs-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    fs::path dir = pattern;
    const auto cmd = (kRelayDir / "make-test-certs.sh").string() + " " + dir.string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-certs.sh failed");
    return {dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

// old_ stays empty when the variable was not set, which the destructor needs to tell "unset it
// again" from "restore an empty value".
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}
ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

void LineLog::add(std::string line) {
    std::lock_guard lock(m_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
}

// Scans the log from its start at every wakeup, so a line that arrived before the call counts too.
// Returns a copy of the first match, or nothing on timeout. The predicate runs with the mutex held
// and must not call back into the log.
std::optional<std::string> LineLog::wait_for(const std::function<bool(const std::string&)>& pred,
                                             Clock::duration timeout) {
    std::unique_lock lock(m_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const auto& l : lines_) {
            if (pred(l)) {
                found = l;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> LineLog::lines() const {
    std::lock_guard lock(m_);
    return lines_;
}

// Starts the relay and returns only once it has announced its port, so callers can connect at
// once.
Relay::Relay(const TestCertificates& certs, unsigned short port, std::string host) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, while the copy that dup2 places on its
    // standard output survives. The parent closes its own write end after the spawn, otherwise the
    // reader would never see end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const std::string script = (kRelayDir / "relay.mjs").string();
    const std::string port_text = std::to_string(port);
    std::vector<std::string> args{"node",   script, "--cert", certs.cert.string(), "--key", certs.key.string(),
                                  "--port", port_text, "--host", host, "--trace"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start node");
    }
    out_fd_ = pipe_fds[0];
    // The thread captures copies of the descriptor and log_, not this, so it does not depend on
    // the Relay object's address.
    reader_ = std::thread([fd = out_fd_, log = log_] {
        std::string pending;
        char buf[4096];
        for (;;) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            // One read may hold several lines or end inside one. From "ab\ncd" the log gets "ab",
            // and "cd" waits in pending for its newline.
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                log->add(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    });
    auto ready = log_->wait_for(starts_with("listening "));
    if (!ready) {
        // The destructor does not run when a constructor throws, so the child and the reader
        // thread must be cleaned up here.
        kill();
        throw std::runtime_error("relay did not start");
    }
    // "listening " is 10 characters long, so "listening 43817" gives 43817. The port is taken from
    // the relay's report, not from the argument.
    port_ = static_cast<unsigned short>(std::stoi(ready->substr(10)));
}

Relay::~Relay() { kill(); }

// The order matters: the child's death closes the pipe's write end, which ends the reader's loop,
// so the join can finish, and only then is the descriptor closed. Each step checks and resets its
// own state, so a second call, such as the destructor's after an explicit kill, does nothing.
void Relay::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

namespace {
// A trace line "recv <n> <frame as JSON string>" as (n, frame).
std::optional<std::pair<int, std::string>> traced_frame(const std::string& line) {
    // For recv 3 "{\"a\":1}" the number starts at offset 5 and the frame after the next space.
    // Parsing the rest as a JSON string undoes the escaping and gives {"a":1}.
    if (!line.starts_with("recv ")) return std::nullopt;
    const auto space = line.find(' ', 5);
    const int conn = std::stoi(line.substr(5, space - 5));
    return std::make_pair(conn, nlohmann::json::parse(line.substr(space + 1)).get<std::string>());
}
}  // namespace

std::vector<std::pair<int, std::string>> Relay::frames() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& line : log_->lines()) {
        if (auto frame = traced_frame(line)) out.push_back(std::move(*frame));
    }
    return out;
}

// Compares the complete frame text, so key order and spacing count. Frames traced before the call
// match as well.
bool Relay::wait_for_frame(const std::string& text, Clock::duration timeout) {
    return log_->wait_for(
                   [&](const std::string& line) {
                       const auto frame = traced_frame(line);
                       return frame && frame->second == text;
                   },
                   timeout)
        .has_value();
}

// The order of the first three members matters: the work guard must exist before the thread calls
// run(), or run() could find nothing to do and return at once. The mutex guards received, which
// the io thread fills and the test's thread drains.
struct Peer::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    asio::ssl::context tls = make_client_tls_context();
    std::shared_ptr<WebSocket> ws;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> received;

    Task<void> read_loop() {
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code ec;
            co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            std::lock_guard lock(m);
            received.push_back(boost::beast::buffers_to_string(buffer.data()));
            // The buffer is reused, and without this the next message would be appended to the
            // current one.
            buffer.consume(buffer.size());
            cv.notify_all();
        }
    }
};

// Connects, starts the read loop and logs in, blocking the caller at each step. The login's answer
// is taken off the queue here, so the first next() in a test returns a later message.
Peer::Peer(const std::string& url, const std::string& id) : impl_(std::make_unique<Impl>()) {
    auto ep = parse_ws_endpoint(url);
    if (!ep) throw std::runtime_error(ep.error());
    auto opened =
        asio::co_spawn(impl_->io, open_websocket(impl_->io.get_executor(), impl_->tls, *ep, 10s), asio::use_future)
            .get();
    if (!opened) throw std::runtime_error("peer cannot connect: " + opened.error().text);
    impl_->ws = *opened;
    asio::co_spawn(impl_->io, impl_->read_loop(), asio::detached);
    send(R"({"type":"login","id":")" + id + R"("})");
    if (!next()) throw std::runtime_error("peer login not answered");
}

Peer::~Peer() {
    asio::post(impl_->io, [ws = impl_->ws] {
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(*ws).socket().close(ignored);
    });
    impl_->work.reset();
    impl_->io.stop();
    // The io thread uses the members of impl_, so it has to end before they are destroyed.
    impl_->thread.join();
}

// Blocks until the frame is written and rethrows a write error through the future. Calling it on
// the io thread would deadlock, since that thread has to run the write.
void Peer::send(const std::string& text) {
    auto ws = impl_->ws;
    asio::co_spawn(
        impl_->io,
        [ws, text]() -> Task<void> {
            ws->text(true);
            co_await ws->async_write(asio::buffer(text), asio::use_awaitable);
        },
        asio::use_future)
        .get();
}

std::optional<std::string> Peer::next(Clock::duration timeout) {
    std::unique_lock lock(impl_->m);
    // The predicate also covers a message queued before the call. Messages come out oldest first,
    // each one once.
    if (!impl_->cv.wait_for(lock, timeout, [&] { return !impl_->received.empty(); })) return std::nullopt;
    auto text = std::move(impl_->received.front());
    impl_->received.pop_front();
    return text;
}

// Once the thread runs, released, held, freezes and frozen are touched only on the io thread,
// because release() and freeze() post their changes to it; that is why they need no lock. accepted
// is atomic since tests read it from their own thread.
struct TcpGate::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    unsigned short target;
    bool released = false;
    std::vector<std::shared_ptr<tcp::socket>> held;
    std::atomic<std::size_t> accepted{0};
    std::thread thread;

    std::size_t freezes = 0;
    // Holds on to the sockets of frozen connections, because dropping the last reference would
    // close them and the ends would notice.
    std::vector<std::shared_ptr<tcp::socket>> frozen;

    // Pipes one direction until either end closes, or until a freeze: from then on what arrives is
    // swallowed and both sockets stay open, unanswered.
    Task<void> copy(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, std::size_t era) {
        char buf[16384];
        for (;;) {
            boost::system::error_code ec;
            const auto n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            // era is the freeze count from when the connection was piped. A connection piped at 0
            // stops at its first chunk after freeze() makes the count 1, and that chunk is
            // dropped; one piped later starts with era 1 and flows normally.
            if (era != freezes) {
                frozen.push_back(from);
                frozen.push_back(to);
                co_return;
            }
            co_await asio::async_write(*to, asio::buffer(buf, n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        boost::system::error_code ignored;
        // Closes only the sending side, so the opposite direction can still deliver what is under
        // way.
        to->shutdown(tcp::socket::shutdown_send, ignored);
    }

    Task<void> pipe(std::shared_ptr<tcp::socket> client) {
        auto server = std::make_shared<tcp::socket>(io);
        boost::system::error_code ec;
        co_await server->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target),
                                       asio::redirect_error(asio::use_awaitable, ec));
        // Returning drops the last reference to the client socket, so the client sees its
        // connection close when the target is unreachable.
        if (ec) co_return;
        // Both directions share the two sockets and get the same era, as no freeze can run between
        // these two lines on the io thread.
        asio::co_spawn(io, copy(client, server, freezes), asio::detached);
        asio::co_spawn(io, copy(server, client, freezes), asio::detached);
    }

    Task<void> accept_loop() {
        for (;;) {
            auto client = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            co_await acceptor.async_accept(*client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            ++accepted;
            if (released) asio::co_spawn(io, pipe(client), asio::detached);
            else held.push_back(client);
        }
    }
};

TcpGate::TcpGate(unsigned short target_port) : impl_(std::make_unique<Impl>()) {
    impl_->target = target_port;
    port_ = impl_->acceptor.local_endpoint().port();
    // Queued before the thread starts, so that run() has work and does not return immediately.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpGate::~TcpGate() {
    impl_->io.stop();
    impl_->thread.join();
}

std::size_t TcpGate::accepted() const { return impl_->accepted; }

void TcpGate::release() {
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->released = true;
        // Each pipe takes its own reference to the client, so held can be cleared right after.
        for (auto& client : impl->held) asio::co_spawn(impl->io, impl->pipe(client), asio::detached);
        impl->held.clear();
    });
}

void TcpGate::freeze() {
    asio::post(impl_->io, [impl = impl_.get()] { ++impl->freezes; });
}

// Beast performs only the TLS and websocket handshakes; after that the frames are parsed by hand
// from the TLS stream. That keeps the FIN bit, the opcode and control frames visible to tests.
// Nothing is written back, so a ping or close gets recorded but not answered.
struct FrameRecorder::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<Frame> frames;

    Task<void> record(tcp::socket socket) {
        WebSocket ws(std::move(socket), tls);
        boost::system::error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, token);
        if (ec) co_return;
        co_await ws.async_accept(token);
        if (ec) co_return;
        auto& raw = ws.next_layer();
        // Reads exactly n bytes and gives false on an error or a closed connection, which ends the
        // recording without storing a partial frame.
        auto read = [&](void* into, std::size_t n) -> Task<bool> {
            co_await asio::async_read(raw, asio::buffer(into, n), token);
            co_return !ec;
        };
        for (;;) {
            unsigned char head[2];
            if (!co_await read(head, 2)) co_return;
            // The low seven bits hold the length up to 125. A value of 126 means two more length
            // bytes and 127 means eight, highest byte first: 0x01 0x2c gives 1 * 256 + 44 = 300.
            std::uint64_t length = head[1] & 0x7f;
            if (length >= 126) {
                unsigned char ext[8];
                const std::size_t n = length == 126 ? 2 : 8;
                if (!co_await read(ext, n)) co_return;
                length = 0;
                for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
            }
            unsigned char mask[4] = {0, 0, 0, 0};
            if ((head[1] & 0x80) && !co_await read(mask, 4)) co_return;
            std::string payload(length, '\0');
            if (length > 0 && !co_await read(payload.data(), length)) co_return;
            // The key repeats every four bytes. An unmasked frame keeps the all-zero mask, and XOR
            // with zero leaves its payload as it is.
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            std::lock_guard lock(m);
            // A first byte of 0x81 is stored as a final frame with opcode 1, which is text.
            frames.push_back({(head[0] & 0x80) != 0, head[0] & 0x0f, std::move(payload)});
            cv.notify_all();
        }
    }

    Task<void> accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(io, record(std::move(socket)), asio::detached);
        }
    }
};

FrameRecorder::FrameRecorder(const TestCertificates& certs) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain_file(certs.cert.string());
    impl_->tls.use_private_key_file(certs.key.string(), asio::ssl::context::pem);
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FrameRecorder::~FrameRecorder() {
    impl_->io.stop();
    impl_->thread.join();
}

std::vector<FrameRecorder::Frame> FrameRecorder::frames() const {
    std::lock_guard lock(impl_->m);
    return impl_->frames;
}

bool FrameRecorder::wait_for(const std::function<bool(const Frame&)>& pred, Clock::duration timeout) {
    std::unique_lock lock(impl_->m);
    // All frames recorded so far are checked, so one that came before the call is found too.
    return impl_->cv.wait_for(lock, timeout, [&] { return std::ranges::any_of(impl_->frames, pred); });
}

// Flattens an event into "kind:field|field" so tests can compare plain strings. A missing optional
// field becomes "-", which keeps it apart from an empty one.
std::string describe(const SignalingEvent& e) {
    const auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    return std::visit(
        [&](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, event::Log>) return "log:" + m.text;
            else if constexpr (std::is_same_v<T, event::Status>) return "status:" + m.text;
            else if constexpr (std::is_same_v<T, event::Offer>)
                return "offer:" + m.source + "|" + m.pin + "|" + m.sdp + "|" + opt(m.session_id);
            else if constexpr (std::is_same_v<T, event::Answer>)
                return "answer:" + m.source + "|" + m.sdp + "|" + opt(m.session_id);
            else if constexpr (std::is_same_v<T, event::Ice>)
                return "ice:" + m.source + "|" + m.candidate + "|" + opt(m.session_id);
            else if constexpr (std::is_same_v<T, event::Error>) return "error:" + m.message;
            else if constexpr (std::is_same_v<T, event::CustomRequestLogs>)
                return "custom_request_logs:" + m.source + "|" + m.target;
            else if constexpr (std::is_same_v<T, event::LoginRequired>)
                return "login_required:" + m.source + "|" + m.reason + "|" + opt(m.platform);
            else if constexpr (std::is_same_v<T, event::LoginInput>)
                return "login_input:" + m.source + "|" + opt(m.username) + "|" + m.auth_password + "|" +
                       m.login_password + "|" + opt(m.session_id);
            else
                return "login_result:" + m.source + "|" + (m.success ? "true" : "false") + "|" + m.message + "|" +
                       opt(m.session_id);
        },
        e);
}

EventRecorder::EventRecorder(Runtime& rt, EngineState& state) {
    // The subscription is made as an argument, before the constructor returns, so events sent
    // after that are not missed even if the coroutine starts later. The lambda captures nothing;
    // its parameters live in the coroutine, and the shared store lets the loop outlast the
    // recorder.
    rt.spawn([](Broadcast<SignalingEvent>::Receiver rx, std::shared_ptr<Store> store) -> Task<void> {
        for (;;) {
            auto e = co_await rx.recv();
            // Only a closed channel ends the loop. Another receive error is logged as "lagged", so
            // a gap in the events is visible to the test.
            if (!e && std::holds_alternative<Closed>(e.error())) co_return;
            std::lock_guard lock(store->m);
            store->entries.push_back({Clock::now(), e ? describe(*e) : std::string("lagged")});
            store->cv.notify_all();
        }
    }(subscribe_engine_events(state), store_));
}

std::vector<EventRecorder::Entry> EventRecorder::entries() const {
    std::lock_guard lock(store_->m);
    return store_->entries;
}

std::optional<EventRecorder::Entry> EventRecorder::wait_for(const std::function<bool(const std::string&)>& pred,
                                                            std::size_t count, Clock::duration timeout) {
    std::unique_lock lock(store_->m);
    std::optional<Entry> found;
    store_->cv.wait_for(lock, timeout, [&] {
        // Counting restarts at each wakeup because the whole log is scanned again. With count 2
        // and matches at the first and fourth entries, the fourth is returned; a count of 0
        // matches nothing and runs into the timeout.
        std::size_t n = 0;
        for (const auto& e : store_->entries) {
            if (pred(e.text) && ++n == count) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::size_t EventRecorder::count(const std::function<bool(const std::string&)>& pred) const {
    std::lock_guard lock(store_->m);
    return static_cast<std::size_t>(std::count_if(store_->entries.begin(), store_->entries.end(),
                                                  [&](const Entry& e) { return pred(e.text); }));
}

}  // namespace ovra::test
