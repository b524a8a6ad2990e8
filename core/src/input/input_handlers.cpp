#include "input/input_handlers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace ovra {
namespace {

struct RoadLines {
    const char* parse_failed;   // followed by the error's debug form
    const char* rejected;       // followed by the error's display text
    const char* inject_failed;  // followed by the error's display text
};

constexpr RoadLines kControlLines{"[input-control] deserialize failed: ", "[security input-control] packet rejected: ",
                                  "[input-control] simulate failed: "};
constexpr RoadLines kUnreliableLines{"[input-unreliable] deserialize failed: ",
                                     "[security input-unreliable] packet rejected: ",
                                     "[input-unreliable] simulate failed: "};
constexpr RoadLines kRemoteInputLines{"[input] 反序列化失敗: ", "[security] 封包遭拒（重放防護）: ", nullptr};

// One whole line in one write, so that lines of concurrent channels never mix.
void write_line(FILE* stream, const char* prefix, const std::string& text) {
    std::string line = prefix;
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// Parse, replay check and store; the packet to inject, or nothing when it was dropped.
std::optional<SecureInputPacket> accept_packet(const std::vector<std::uint8_t>& bytes, ReplayCell& cell,
                                        const RoadLines& lines) {
    auto packet = parse_secure_input_packet(bytes);
    if (!packet) {
        write_line(stderr, lines.parse_failed, packet.error().debug());
        return std::nullopt;
    }
    if (auto ok = check_replay(*packet, cell.load()); !ok) {
        write_line(stderr, lines.rejected, ok.error().display());
        return std::nullopt;
    }
    cell.exchange(packet->sequence);
    return std::move(*packet);
}

}  // namespace

class InputLane : public std::enable_shared_from_this<InputLane> {
public:
    explicit InputLane(std::shared_ptr<InputSession> session) : session_(std::move(session)) {}

    // `failed`: the line that reports an injection failure, followed by the error's display text.
    Task<void> submit(InputEvent event, const char* failed) {
        const bool reset = std::holds_alternative<input::ResetState>(event);
        for (;;) {
            std::unique_lock lock(m_);
            if (session_->ended()) co_return;
            if (busy_ && !reset && full()) {
                (void)co_await room_.wait(lock);
                continue;
            }
            if (busy_) {
                // Once in its place, so that keys pressed by the events ahead of it go too; a reset
                // right behind another adds nothing.
                if (!reset || queue_.empty() || !std::holds_alternative<input::ResetState>(queue_.back().event))
                    push(std::move(event), failed);
                if (!reset) co_return;
                lock.unlock();
                (void)co_await input_injector().inject(session_, input::ResetState{});
                co_return;
            }
            if (std::holds_alternative<input::TextInput>(event)) {
                busy_ = true;
                push(std::move(event), failed);
                lock.unlock();
                asio::co_spawn(input_injector().executor(), drain(shared_from_this()), asio::detached);
                co_return;
            }
            break;
        }
        auto r = co_await input_injector().inject(session_, std::move(event));
        if (!r) write_line(stderr, failed, r.error().display());
    }

    // For a road whose events come in calls that may overlap (the page's offline pairing): every
    // event is queued, so each keeps its place behind the ones handed in before it, and the call
    // resolves with the event's own outcome once it is injected (a ResetState's at once).
    Task<CoreResult<void>> run(InputEvent event) {
        const bool reset = std::holds_alternative<input::ResetState>(event);
        auto outcome = std::make_shared<Outcome>(m_);
        // Callers that wait for room are let in by the order they came in, not by who wakes first.
        std::uint64_t ticket = 0;
        if (!reset) {
            std::lock_guard lock(m_);
            ticket = next_ticket_++;
        }
        for (;;) {
            WaitList::WakeUps wake;
            std::unique_lock lock(m_);
            if (session_->ended()) co_return CoreResult<void>{};
            if (!reset && (full() || ticket != admitted_)) {
                (void)co_await room_.wait(lock);
                continue;
            }
            if (reset && busy_) {
                if (queue_.empty() || !std::holds_alternative<input::ResetState>(queue_.back().event))
                    push(std::move(event), nullptr);
                lock.unlock();
                (void)co_await input_injector().inject(session_, input::ResetState{});
                co_return CoreResult<void>{};
            }
            push(std::move(event), nullptr, outcome);
            ++admitted_;
            room_.notify_all(wake);  // the next ticket may be waiting though there was room
            if (!std::exchange(busy_, true))
                asio::co_spawn(input_injector().executor(), drain(shared_from_this()), asio::detached);
            break;
        }
        for (;;) {
            std::unique_lock lock(m_);
            if (outcome->result) co_return std::move(*outcome->result);
            if (!co_await outcome->done.wait(lock)) co_return CoreResult<void>{};
        }
    }

private:
    // What a caller of run() waits for; guarded by the lane's mutex.
    struct Outcome {
        explicit Outcome(std::mutex& m) : done(m) {}
        std::optional<CoreResult<void>> result;
        WaitList done;
    };

    struct Queued {
        InputEvent event;
        const char* failed;               // the line of an injection failure (no outcome)
        std::shared_ptr<Outcome> outcome;  // or the caller waiting for it
    };

    static std::size_t text_size(const InputEvent& e) {
        auto* text = std::get_if<input::TextInput>(&e);
        return text ? text->text.size() : 0;
    }
    bool full() const { return queue_.size() >= kLaneEvents || text_bytes_ >= kLaneTextBytes; }
    void push(InputEvent event, const char* failed, std::shared_ptr<Outcome> outcome = nullptr) {
        text_bytes_ += text_size(event);
        queue_.push_back({std::move(event), failed, std::move(outcome)});
    }
    // With the lane's mutex held.
    static void settle(Queued& q, CoreResult<void> r, WaitList::WakeUps& wake) {
        if (!q.outcome) return;
        q.outcome->result = std::move(r);
        q.outcome->done.notify_all(wake);
    }

    // The queued events in order, one injection at a time; the queue's end, or the session's, ends it.
    // An ended session's events are dropped: they succeed and do nothing.
    static Task<void> drain(std::shared_ptr<InputLane> self) {
        for (;;) {
            Queued next;
            {
                WaitList::WakeUps wake;
                std::lock_guard lock(self->m_);
                self->room_.notify_all(wake);
                if (self->queue_.empty() || self->session_->ended()) {
                    for (auto& q : self->queue_) settle(q, {}, wake);
                    self->queue_.clear();
                    self->text_bytes_ = 0;
                    self->busy_ = false;
                    co_return;
                }
                next = std::move(self->queue_.front());
                self->queue_.pop_front();
                self->text_bytes_ -= text_size(next.event);
            }
            auto r = co_await input_injector().inject(self->session_, std::move(next.event));
            if (next.outcome) {
                WaitList::WakeUps wake;
                std::lock_guard lock(self->m_);
                settle(next, std::move(r), wake);
            } else if (!r && next.failed) {
                write_line(stderr, next.failed, r.error().display());
            }
        }
    }

    std::shared_ptr<InputSession> session_;
    std::mutex m_;
    WaitList room_{m_};
    std::deque<Queued> queue_;
    std::size_t text_bytes_ = 0;
    bool busy_ = false;  // a drain task is running
    std::uint64_t next_ticket_ = 0;  // run()'s callers, numbered as they come
    std::uint64_t admitted_ = 0;     // the ticket whose event is queued next
};

namespace {

Task<void> handle_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane, const RoadLines& lines) {
    auto packet = accept_packet(bytes, *cell, lines);
    bytes = {};
    if (!packet) co_return;
    co_await lane->submit(std::move(packet->event), lines.inject_failed);
}

Task<void> reset_on_close(InputLanePtr lane) {
    std::fputs("[input-control] DataChannel closed, resetting input state to prevent stuck keys.\n", stdout);
    std::fflush(stdout);
    co_await lane->submit(input::ResetState{}, kControlLines.inject_failed);
}

// The offline pairing's one road: its calls overlap (the page hands each packet on without waiting
// for the last), and a key pressed after a pasted text must not land inside it.
const InputLanePtr& remote_input_lane() {
    static const auto lane = new_input_lane(std::make_shared<InputSession>());
    return lane;
}

}  // namespace

InputLanePtr new_input_lane(std::shared_ptr<InputSession> session) { return std::make_shared<InputLane>(std::move(session)); }

Task<void> on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane) {
    return handle_message(std::move(bytes), std::move(cell), std::move(lane), kControlLines);
}

Task<void> on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane) {
    return handle_message(std::move(bytes), std::move(cell), std::move(lane), kUnreliableLines);
}

Task<void> core_on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane) {
    return handle_message(std::move(bytes), std::move(cell), std::move(lane), kControlLines);
}

Task<void> core_on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, InputLanePtr lane) {
    return handle_message(std::move(bytes), std::move(cell), std::move(lane), kUnreliableLines);
}

Task<void> on_input_control_close(InputLanePtr lane) { return reset_on_close(std::move(lane)); }

Task<void> core_on_input_control_close(InputLanePtr lane) { return reset_on_close(std::move(lane)); }

Task<void> end_input_session(std::shared_ptr<InputSession> session) { co_await input_injector().end(std::move(session)); }

ReplayCell& remote_input_replay_cell() {
    static ReplayCell cell{0};
    return cell;
}

Task<TextResult<void>> handle_remote_input(std::vector<std::uint8_t> data) {
    auto packet = accept_packet(data, remote_input_replay_cell(), kRemoteInputLines);
    data = {};
    if (!packet) co_return TextResult<void>{};
    auto r = co_await remote_input_lane()->run(std::move(packet->event));
    if (!r) co_return std::unexpected(r.error().display());
    co_return TextResult<void>{};
}

}  // namespace ovra
