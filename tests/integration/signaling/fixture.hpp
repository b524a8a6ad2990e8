// Test fixtures for the signaling client: throw-away certificates, the Node relay of tools/relay as a
// child process, a raw WebSocket peer, a TCP gate that holds connections, and a recorder of the
// engine's event bus. Everything listens on 127.0.0.1 only.
#pragma once

#include "engine/engine_state.hpp"
#include "engine/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovra::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Why the relay cannot run here (no node, no npm packages), or empty when it can.
std::string relay_unavailable_reason();

// A CA with a server certificate for localhost / 127.0.0.1 in a fresh temporary folder.
struct TestCertificates {
    std::filesystem::path dir, ca, cert, key;
    static TestCertificates make();
};

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Lines written by a child process on its standard output, collected by a reader thread.
class LineLog {
public:
    void add(std::string line);
    // Waits until some line satisfies `pred`; returns it.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& pred,
                                        Clock::duration timeout = 10s);
    std::vector<std::string> lines() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

class Relay {
public:
    // Starts node relay.mjs --trace on `host` (port 0: any free port).
    Relay(const TestCertificates& certs, unsigned short port = 0, std::string host = "127.0.0.1");
    ~Relay();
    unsigned short port() const { return port_; }
    std::string url() const { return "wss://localhost:" + std::to_string(port_) + "/ws"; }
    LineLog& log() { return *log_; }
    // Text frames the relay received, in order, as (connection number, text). The relay's trace
    // reaches us through a pipe, possibly after what the relay forwarded: wait_for_frame first.
    std::vector<std::pair<int, std::string>> frames() const;
    // Waits until the relay's trace shows a received text frame equal to `text`.
    bool wait_for_frame(const std::string& text, Clock::duration timeout = 10s);
    void kill();

private:
    int pid_ = -1;
    int out_fd_ = -1;
    unsigned short port_ = 0;
    std::shared_ptr<LineLog> log_ = std::make_shared<LineLog>();
    std::thread reader_;
};

// A second device: a raw WebSocket client logged in on the relay, reading every text it gets.
class Peer {
public:
    Peer(const std::string& url, const std::string& id);
    ~Peer();
    void send(const std::string& text);
    std::optional<std::string> next(Clock::duration timeout = 10s);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Accepts TCP connections on 127.0.0.1 and holds them, silent, until release(); from then on (also
// for later connections) it pipes each one to 127.0.0.1:target_port.
class TcpGate {
public:
    explicit TcpGate(unsigned short target_port = 0);
    ~TcpGate();
    unsigned short port() const { return port_; }
    std::size_t accepted() const;
    void release();
    // The connections piped so far go silent both ways, still open (a peer gone without a word, a
    // half-open connection); connections accepted later are piped as before.
    void freeze();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
};

// A TLS WebSocket server on 127.0.0.1 that records the frames its clients send as they are on the
// wire (a fragmented message stays several frames). It sends nothing after the upgrade.
class FrameRecorder {
public:
    struct Frame {
        bool fin;
        int opcode;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
        std::string payload;
    };
    explicit FrameRecorder(const TestCertificates& certs);
    ~FrameRecorder();
    std::string url() const { return "wss://localhost:" + std::to_string(port_) + "/ws"; }
    std::vector<Frame> frames() const;
    // Waits until some recorded frame satisfies `pred`.
    bool wait_for(const std::function<bool(const Frame&)>& pred, Clock::duration timeout = 10s);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
};

// Renders an event as "kind:text" (messages: "offer:<source>|<pin>|<sdp>|<sessionId or ->" etc.).
std::string describe(const SignalingEvent& e);

// Records every event published on a state's bus, with its arrival time.
class EventRecorder {
public:
    EventRecorder(Runtime& rt, EngineState& state);
    struct Entry {
        Clock::time_point at;
        std::string text;
    };
    std::vector<Entry> entries() const;
    // Waits until `count` entries satisfy `pred` (counting all entries so far); returns the last one.
    std::optional<Entry> wait_for(const std::function<bool(const std::string&)>& pred, std::size_t count = 1,
                                  Clock::duration timeout = 15s);
    std::size_t count(const std::function<bool(const std::string&)>& pred) const;

private:
    struct Store {
        mutable std::mutex m;
        std::condition_variable cv;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

inline auto starts_with(std::string prefix) {
    return [p = std::move(prefix)](const std::string& s) { return s.starts_with(p); };
}
inline auto equals(std::string text) {
    return [t = std::move(text)](const std::string& s) { return s == t; };
}

// Runs a task on the runtime and waits for its result.
template <class T>
T run_on(Runtime& rt, Task<T> task) {
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

}  // namespace ovra::test
