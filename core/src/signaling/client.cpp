#include "signaling/client.hpp"

#include "engine/panic.hpp"
#include "engine/race.hpp"
#include "signaling/messages.hpp"
#include "signaling/websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace ovra {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr unsigned kFirstDelaySeconds = 5;
constexpr unsigned kMaxDelaySeconds = 60;
constexpr unsigned kOpenLimitSeconds = 15;
constexpr unsigned kPingIntervalSeconds = 30;

void publish_log(EngineState& s, std::string text) { emit_engine_event(s, event::Log{std::move(text)}); }
void publish_status(EngineState& s, const char* status) { emit_engine_event(s, event::Status{status}); }

void publish_incoming(EngineState& s, IncomingMessage message) {
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Pong>) {
                return;
            } else {
                if constexpr (std::is_same_v<T, event::Error>) {
                    publish_log(s, "[Native Signaling Server Error] " + m.message);
                }
                emit_engine_event(s, SignalingEvent{std::move(m)});
            }
        },
        message);
}

// The host's log may go only to the viewer of the session that is running: the page answers the
// viewer it let in last, and once that session has ended anyone who logs in on the server under
// that viewer's ID would otherwise read it (other callers' addresses among its lines). The session
// is running while capture is active; its viewer is the target of the host's candidates.
Task<bool> asked_during_own_session(EngineState& s, const std::string& source) {
    if (!s.capture_active->load()) co_return false;
    auto viewer = co_await s.viewer_id->lock();
    co_return !viewer->empty() && *viewer == source;
}

Task<void> sleep_for(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// One logged-in server connection, shared by the signaling task and its read, write and heartbeat
// tasks. Only touched on the task's strand.
struct Connection {
    Connection(std::shared_ptr<WebSocket> socket, Channel<std::string>::Sender queue)
        : ws(std::move(socket)), writer(std::move(queue)), heartbeat(ws->get_executor()) {}

    std::shared_ptr<WebSocket> ws;
    Channel<std::string>::Sender writer;
    asio::steady_timer heartbeat;
    bool heard = false;  // something came from the server since the heartbeat's last look
    bool stopping = false;

    // Ends the tasks: pending socket operations fail at once, the write queue refuses more and the
    // heartbeat stops waiting.
    void stop() {
        stopping = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
        writer.close();
        heartbeat.cancel();
    }
};

Task<void> signaling_read_task(std::shared_ptr<Connection> conn, std::shared_ptr<EngineState> state,
                               std::string device_id) {
    beast::flat_buffer buffer;
    for (;;) {
        auto read = co_await read_capped_message(*conn->ws, buffer, kMaxSignalingMessageBytes);
        if (!read) {
            // A close frame is the stream's regular end; a stop from the signaling task says nothing.
            if (!conn->stopping && read.error() != websocket::error::closed) {
                publish_log(*state, "[Native WS Error] " + read.error().message());
            }
            co_return;
        }
        conn->heard = true;
        // An oversized message is dropped like any other that does not read; the connection stays.
        if (*read != ReadOutcome::Message || !conn->ws->got_text()) continue;
        auto message = read_incoming_message(beast::buffers_to_string(buffer.data()));
        if (!message || meant_for_another_device(*message, device_id)) continue;
        if (auto* request = std::get_if<event::CustomRequestLogs>(&*message)) {
            if (!co_await asked_during_own_session(*state, request->source)) continue;
        }
        publish_incoming(*state, std::move(*message));
    }
}

// Ends when a ping has gone unanswered: each look covers one interval with a ping in its middle, so
// the server has half an interval to answer it (anything it sends counts). A silent server, or a
// connection that died without a word (a half-open TCP connection takes writes for a long while), is
// thus given up at most one and a half intervals after it fell silent.
Task<void> signaling_heartbeat_task(std::shared_ptr<Connection> conn, Clock::duration ping_interval) {
    auto due = Clock::now() + ping_interval + ping_interval / 2;
    for (;;) {
        conn->heartbeat.expires_at(due);
        boost::system::error_code ec;
        co_await conn->heartbeat.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (conn->stopping || !std::exchange(conn->heard, false)) co_return;
        due += ping_interval;
    }
}

Task<void> write_frames(std::shared_ptr<Connection> conn, SignalingReceiver frames) {
    while (auto text = co_await frames.recv()) {
        boost::system::error_code ec;
        conn->ws->text(true);
        co_await conn->ws->async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

// Queues a ping at once and then every interval; ticks that fall due while the queue is full are
// queued one after another once there is room.
Task<void> queue_pings(Channel<std::string>::Sender frames, Clock::duration interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = Clock::now();
    for (;;) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        if (!co_await frames.send(ping_message())) co_return;
        due += interval;
    }
}

Task<void> signaling_write_task(std::shared_ptr<Connection> conn, SignalingReceiver frames,
                                Clock::duration ping_interval) {
    try {
        co_await race(write_frames(conn, std::move(frames)), queue_pings(conn->writer, ping_interval));
    } catch (const boost::system::system_error&) {
        // Both parts were cancelled: the task was stopped.
    }
}

enum ConnectionEnd { kReadEnded, kWriteEnded, kServerSilent };

}  // namespace

void spawn_signaling_task(const asio::any_io_executor& runtime, std::shared_ptr<EngineState> state,
                          std::string device_id, AbortReceiver abort, SignalingReceiver outgoing,
                          SignalingConfig config) {
    asio::co_spawn(asio::make_strand(runtime),
                   signaling_task(std::move(state), std::move(device_id), std::move(abort), std::move(outgoing),
                                  std::move(config)),
                   [](std::exception_ptr e) {
                       if (e) report_task_panic(e);
                   });
}

Task<void> forward_outgoing_signaling(SignalingReceiver outgoing, std::shared_ptr<ConnectionWriterSlot> slot) {
    while (auto text = co_await outgoing.recv()) {
        std::optional<Channel<std::string>::Sender> writer;
        {
            auto current = co_await slot->lock();
            writer = *current;
        }
        if (!writer) continue;                         // no connection logged in: dropped
        (void)co_await writer->send(std::move(*text));  // a closed write queue drops it as well
    }
}

Task<void> signaling_task(std::shared_ptr<EngineState> state, std::string device_id, AbortReceiver abort,
                          SignalingReceiver outgoing, SignalingConfig config) {
    auto ex = co_await asio::this_coro::executor;
    auto report = [](std::exception_ptr e) {
        if (e) report_task_panic(e);
    };

    auto slot = std::make_shared<ConnectionWriterSlot>();
    asio::co_spawn(ex, forward_outgoing_signaling(std::move(outgoing), slot), report);
    auto tls = make_client_tls_context();
    unsigned delay = kFirstDelaySeconds;
    auto wait_delay = [&]() -> Task<void> {
        co_await sleep_for(config.second * delay);
        delay = std::min(delay * 2, kMaxDelaySeconds);
    };

    bool aborted = false;
    auto abort_fired = [&] {
        if (!aborted && (abort.try_recv() || abort.finished())) aborted = true;
        return aborted;
    };

    for (;;) {
        if (abort_fired()) {
            std::fputs("[Native Signaling] 退出信令任務\n", stdout);
            std::fflush(stdout);
            co_return;
        }
        publish_log(*state, "[Native] 嘗試連線到信令伺服器: " + config.url);
        publish_status(*state, "connecting");

        auto endpoint = parse_ws_endpoint(config.url);
        if (!endpoint) {
            publish_log(*state, "[Native Error] URL 解析錯誤: " + endpoint.error());
            co_await wait_delay();
            continue;
        }

        auto opened = co_await open_websocket(ex, tls, *endpoint, config.second * kOpenLimitSeconds);
        if (!opened) {
            if (opened.error().kind == OpenFailure::TimedOut) {
                publish_log(*state, "[Native Error] 連線信令伺服器逾時 (15s)，" + std::to_string(delay) + "秒後重試");
            } else {
                publish_log(*state, "[Native Error] 連線信令伺服器失敗: " + opened.error().text + ", " +
                                                std::to_string(delay) + "秒後重試");
            }
            publish_status(*state, "offline");
            co_await wait_delay();
            continue;
        }
        auto ws = std::move(*opened);

        // A task replaced while it was opening must not log in over its successor: drop the socket
        // unused and end at the top of the loop.
        if (abort_fired()) continue;

        delay = kFirstDelaySeconds;
        publish_log(*state, "[Native] 已成功建立 WebSocket 連線，正在登入...");
        boost::system::error_code ec;
        ws->text(true);
        co_await ws->async_write(asio::buffer(login_message(device_id)),
                                 asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            publish_log(*state, "[Native Error] 發送登入封包失敗: " + ec.message());
            publish_status(*state, "offline");
            co_await wait_delay();
            continue;
        }

        auto [writer, frames] = Channel<std::string>::make(kConnectionWriteQueueCapacity);
        auto conn = std::make_shared<Connection>(std::move(ws), writer);
        {
            auto current = co_await slot->lock();
            *current = std::move(writer);
        }
        publish_status(*state, "online");
        publish_log(*state, "[Native] WebSocket 已登入並在背景執行");

        auto [ended_tx, ended_rx] = Channel<ConnectionEnd>::make(Channel<ConnectionEnd>::unbounded);
        asio::co_spawn(ex, signaling_read_task(conn, state, device_id), [ended_tx](std::exception_ptr e) {
            if (e) report_task_panic(e);
            (void)ended_tx.try_send(kReadEnded);
        });
        asio::co_spawn(ex, signaling_write_task(conn, std::move(frames), config.second * kPingIntervalSeconds),
                       [ended_tx](std::exception_ptr e) {
                           if (e) report_task_panic(e);
                           (void)ended_tx.try_send(kWriteEnded);
                       });
        asio::co_spawn(ex, signaling_heartbeat_task(conn, config.second * kPingIntervalSeconds),
                       [ended_tx](std::exception_ptr e) {
                           if (e) report_task_panic(e);
                           (void)ended_tx.try_send(kServerSilent);
                       });
        ended_tx.reset();

        // ready(): an abort that comes as the connection ends stays queued for abort_fired().
        auto first = co_await race(ended_rx.recv(), abort.ready());
        if (first.index() == 1) {
            aborted = true;
            publish_log(*state, "[Native Signaling] 收到中止信號，主動結束連線");
            conn->stop();
            co_return;
        }
        switch (std::get<0>(first).value_or(kReadEnded)) {
            case kReadEnded: publish_log(*state, "[Native Signaling] 讀取任務結束，連線中斷"); break;
            case kWriteEnded: publish_log(*state, "[Native Signaling] 寫入任務結束，連線中斷"); break;
            case kServerSilent: publish_log(*state, "[Native] 心跳超時，主動重建信令連線"); break;
        }
        conn->stop();
        {
            auto current = co_await slot->lock();
            current->reset();
        }
        publish_status(*state, "offline");
        publish_log(*state, "[Native Signaling] 連線已斷開，" + std::to_string(delay) + "秒後嘗試重新連線...");
        co_await wait_delay();
    }
}

}  // namespace ovra
