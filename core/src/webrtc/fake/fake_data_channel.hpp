// DataChannel for unit tests: records what is sent; the test drives the events.
// - open()/receive()/remote_close() return the handler's task; the test awaits it (run_task), so
//   one message is handled at a time, as the real channel delivers them. As the real channel does,
//   remote_close() runs the close handler only when the channel has been open.
// - fail_sends makes every send fail with the stack's "channel is not open" text.
#pragma once

#include "webrtc/data_channel.hpp"

#include <atomic>
#include <mutex>

namespace ovra {

class FakeDataChannel final : public DataChannel {
public:
    struct Sent {
        std::vector<std::uint8_t> bytes;
        bool text = false;
        std::string as_text() const { return {bytes.begin(), bytes.end()}; }
    };

    explicit FakeDataChannel(std::string label, DataChannelState state = DataChannelState::Connecting)
        : label_(std::move(label)), state_(state), opened_(state == DataChannelState::Open) {}

    const std::string& label() const override { return label_; }
    DataChannelState ready_state() const override { return state_; }
    std::uint64_t buffered_amount() const override { return buffered; }
    std::size_t max_message_size() const override { return max_message; }

    TextResult<void> send_text(std::string_view text) override {
        return record({text.begin(), text.end()}, true);
    }
    TextResult<void> send_binary(std::span<const std::uint8_t> bytes) override {
        return record({bytes.begin(), bytes.end()}, false);
    }
    void close() override {
        close_calls++;
        state_ = DataChannelState::Closed;
    }

    void set_open_handler(OpenHandler h) override { on_open_ = std::move(h); }
    void set_close_handler(CloseHandler h) override { on_close_ = std::move(h); }
    void set_message_handler(MessageHandler h) override { on_message_ = std::move(h); }

    bool has_open_handler() const { return bool(on_open_); }
    bool has_close_handler() const { return bool(on_close_); }
    bool has_message_handler() const { return bool(on_message_); }

    Task<void> open() {
        set_state(DataChannelState::Open);
        if (on_open_) co_await on_open_();
    }
    Task<void> receive(std::vector<std::uint8_t> bytes) {
        if (on_message_) co_await on_message_(std::move(bytes));
    }
    Task<void> receive(std::string_view text) { return receive(std::vector<std::uint8_t>(text.begin(), text.end())); }
    Task<void> remote_close() {
        state_ = DataChannelState::Closed;
        if (on_close_ && opened_) co_await on_close_();
    }
    void set_state(DataChannelState s) {
        state_ = s;
        if (s == DataChannelState::Open) opened_ = true;
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(m_);
        return sent_;
    }
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> out;
        for (auto& s : sent()) out.push_back(s.as_text());
        return out;
    }

    std::atomic<std::uint64_t> buffered{0};
    std::size_t max_message = kMaxDataChannelMessage;
    std::atomic<bool> fail_sends{false};
    std::atomic<int> close_calls{0};

private:
    TextResult<void> record(std::vector<std::uint8_t> bytes, bool text) {
        if (fail_sends || state_ != DataChannelState::Open) return std::unexpected(std::string("channel is not open"));
        if (bytes.size() > max_message) return std::unexpected(std::string("Requested to send data that is too large"));
        std::lock_guard lock(m_);
        sent_.push_back({std::move(bytes), text});
        return {};
    }

    std::string label_;
    std::atomic<DataChannelState> state_;
    std::atomic<bool> opened_;
    OpenHandler on_open_;
    CloseHandler on_close_;
    MessageHandler on_message_;
    mutable std::mutex m_;
    std::vector<Sent> sent_;
};

}  // namespace ovra
