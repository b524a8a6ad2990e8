/*
 * Connects the peer's file channels to file receivers. Accepting a channel puts it in the engine
 * state and installs its handlers; a message then goes through a FileReceiver on the blocking
 * threads, and what that call leaves is sent back as replies or announced as a received file. A
 * control channel shares its receiver through state.file_receiver, where the data lanes find it,
 * while a legacy channel keeps its own and carries both control texts and chunks. The receiver's
 * lock is held across each call, so calls on one receiver do not overlap.
 */
#include "file_transfer/file_channels.hpp"

#include "engine/utf8.hpp"
#include "file_transfer/protocol.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace ovra {

namespace ft = file_transfer;

namespace {

using ChannelPtr = std::shared_ptr<DataChannel>;
using WeakChannel = std::weak_ptr<DataChannel>;

// What one receiver call leaves for its caller.
struct ReceiverOutput {
    std::vector<std::string> replies;
    std::optional<ReceivedFile> completed;
};

// Runs one receiver call on the blocking threads. (Lambdas with owning captures are named locals:
// GCC 12 destroys such a temporary twice inside a co_await expression.)
template <class F>
Task<ReceiverOutput> run_receiver(App& app, FileReceiver& receiver, F call) {
    // The receiver is captured by reference: the caller must hold its lock and keep it alive until
    // this completes. Replies and completed file are taken in the same job, so they are collected
    // before another call can add its own.
    auto work = [&receiver, call = std::move(call)]() mutable {
        call(receiver);
        return ReceiverOutput{receiver.take_replies(), receiver.take_completed()};
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

Task<ReceiverOutput> receiver_control(App& app, FileReceiver& receiver, std::string text) {
    auto call = [text = std::move(text)](FileReceiver& r) { r.handle_control(text); };
    co_return co_await run_receiver(app, receiver, std::move(call));
}

Task<ReceiverOutput> receiver_chunk(App& app, FileReceiver& receiver, std::vector<std::uint8_t> bytes) {
    auto call = [bytes = std::move(bytes)](FileReceiver& r) mutable { r.handle_chunk(std::move(bytes)); };
    co_return co_await run_receiver(app, receiver, std::move(call));
}

// A failed send is ignored and the remaining replies are still tried.
void send_replies(DataChannel& channel, const std::vector<std::string>& replies) {
    for (const auto& reply : replies) (void)channel.send_text(reply);
}

void emit_file_received(App& app, const std::optional<ReceivedFile>& completed) {
    if (completed) app.emit_event(kFileReceivedEvent, received_file_payload(*completed));
}

bool is_open(const ChannelPtr& c) { return c && c->ready_state() == DataChannelState::Open; }

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

Task<bool> is_active_send(EngineState& state, const std::string& id) {
    auto sends = co_await state.active_sends.lock();
    co_return sends->contains(id);
}

// The peer's replies that the host's sending side waits for, kept only for its own sends.
Task<void> record_peer_reply(EngineState& state, std::string_view text) {
    const auto reply = ft::read_peer_reply(text);
    if (!reply) co_return;
    const bool ours = co_await is_active_send(state, reply->id);
    // Without this test, ids the host is not sending would pile up in the maps below.
    if (!ours) co_return;
    switch (reply->kind) {
        case ft::PeerReply::Kind::Resume: {
            auto offsets = co_await state.resume_offsets.lock();
            // A repeated resume for the same id replaces the earlier offset.
            offsets->insert_or_assign(reply->id, reply->offset);
            break;
        }
        case ft::PeerReply::Kind::Complete: {
            auto completed = co_await state.completed_sends.lock();
            completed->insert(reply->id);
            break;
        }
        case ft::PeerReply::Kind::Cancel: {
            auto cancelled = co_await state.cancelled_sends.lock();
            cancelled->insert(reply->id);
            break;
        }
    }
}

// The value is a parameter by value, so it lives in the coroutine until the lock is granted. The
// slot is only referenced and must outlive the task, which matters when this is spawned rather
// than awaited.
template <class T>
Task<void> store(Guarded<T>& slot, T value) {
    auto held = co_await slot.lock();
    *held = std::move(value);
}

// ---- control channel

Task<void> on_control_channel_open(App& app, WeakChannel weak) {
    // Accepting the channel already stored it; storing it again here gives the slot back to this
    // channel if another was accepted before it opened.
    if (auto channel = weak.lock()) co_await store(app.state().file_control_channel, channel);
    std::cout << "[file-transfer] Split control channel is ready" << std::endl;
}

Task<void> on_control_channel_close(App& app, WeakChannel weak) {
    auto slot = co_await app.state().file_control_channel.lock();
    // Clears the slot only while it still holds this channel, so a late close leaves a newer
    // channel in place.
    if (*slot && *slot == weak.lock()) slot->reset();
}

Task<void> on_control_channel_message(App& app, WeakChannel weak, std::shared_ptr<FileReceiver> receiver,
                                      std::vector<std::uint8_t> bytes) {
    if (!ft::is_control_text(bytes)) co_return;
    auto& state = app.state();
    // Shared again with each control message, so chunks on the data lanes go to the receiver of
    // the control channel that spoke last.
    co_await store(state.file_receiver, receiver);
    const std::string text = as_text(bytes);
    // Done before the receiver's lock is taken, so a resume or cancel for the host's own send need
    // not wait for a chunk being processed.
    co_await record_peer_reply(state, text);
    auto held = co_await receiver->lock();
    auto out = co_await receiver_control(app, *receiver, text);
    if (auto channel = weak.lock()) send_replies(*channel, out.replies);
    emit_file_received(app, out.completed);
}

// ---- data lanes

Task<void> on_data_lane_close(App& app, WeakChannel weak) {
    // Declared before the lanes' lock, so if the list held the last other reference, the channel
    // is destroyed only after the lock is released.
    auto channel = weak.lock();
    auto lanes = co_await app.state().file_data_lanes.lock();
    std::erase_if(*lanes, [&](const ChannelPtr& c) { return !c || c == channel; });
}

// Finds where replies to a lane's chunk go: the control channel if open, else the legacy one, else
// null. Each slot is copied and its lock released before the next is taken.
Task<ChannelPtr> reply_channel(EngineState& state) {
    ChannelPtr control, legacy;
    {
        auto slot = co_await state.file_control_channel.lock();
        control = *slot;
    }
    if (is_open(control)) co_return control;
    {
        auto slot = co_await state.legacy_file_channel.lock();
        legacy = *slot;
    }
    co_return is_open(legacy) ? legacy : nullptr;
}

Task<void> on_data_lane_message(App& app, std::vector<std::uint8_t> bytes) {
    auto& state = app.state();
    std::shared_ptr<FileReceiver> receiver;
    {
        // The copied pointer keeps the receiver alive even if clear_file_transfer_slots() empties
        // the slot while the chunk is processed.
        auto slot = co_await state.file_receiver.lock();
        receiver = *slot;
    }
    // A chunk that arrives while no receiver is shared is dropped.
    if (!receiver) co_return;
    ReceiverOutput out;
    {
        auto held = co_await receiver->lock();
        out = co_await receiver_chunk(app, *receiver, std::move(bytes));
        emit_file_received(app, out.completed);
    }
    // The receiver's lock is already free here, so finding a channel and sending do not hold up
    // the other lanes' chunks.
    if (out.replies.empty()) co_return;
    auto channel = co_await reply_channel(state);
    if (channel) send_replies(*channel, out.replies);
}

// ---- legacy channel

Task<void> on_legacy_channel_open(App& app, WeakChannel weak) {
    if (auto channel = weak.lock()) co_await store(app.state().legacy_file_channel, channel);
    std::cout << "[file-transfer] Active file channel is ready" << std::endl;
}

Task<void> on_legacy_channel_close(App& app, WeakChannel weak) {
    auto slot = co_await app.state().legacy_file_channel.lock();
    // An empty slot and an expired weak pointer are both null and would compare equal; the first
    // test keeps that case out of the "cleared" branch.
    if (*slot && *slot == weak.lock()) {
        slot->reset();
        std::cout << "[file-transfer] Active file channel cleared" << std::endl;
    } else {
        std::cout << "[file-transfer] Ignored close from superseded file channel" << std::endl;
    }
}

Task<void> on_legacy_channel_message(App& app, WeakChannel weak, std::shared_ptr<FileReceiver> receiver,
                                     std::vector<std::uint8_t> bytes) {
    // Taken before the message is examined and held until the replies are sent, so replies leave
    // in the order the messages were processed.
    auto held = co_await receiver->lock();
    ReceiverOutput out;
    if (ft::is_control_text(bytes)) {
        const std::string text = as_text(bytes);
        co_await record_peer_reply(app.state(), text);
        out = co_await receiver_control(app, *receiver, text);
    } else {
        out = co_await receiver_chunk(app, *receiver, std::move(bytes));
    }
    if (auto channel = weak.lock()) send_replies(*channel, out.replies);
    emit_file_received(app, out.completed);
}

// A receiver that looks the Downloads folder up at each start (on the blocking threads). What it
// must say out of turn (another receiver took its partial file over) goes out on its own channel.
std::shared_ptr<FileReceiver> new_file_receiver(const WeakChannel& weak, const FileReceivingLimits& limits) {
    auto receiver = std::make_shared<FileReceiver>(std::nullopt, limits.reorder, limits.left_partials);
    // The channel's message handler owns the receiver, so a strong pointer back to the channel
    // would form a cycle and neither would be freed.
    receiver->set_direct_reply([weak](std::string text) {
        if (auto channel = weak.lock()) (void)channel->send_text(text);
    });
    return receiver;
}

}  // namespace

std::optional<FileChannelKind> file_channel_kind(std::string_view label) noexcept {
    // The exact labels are tested before the prefix, so neither can be taken for a data lane even
    // if it begins like one.
    if (label == kFileControlChannelLabel) return FileChannelKind::Control;
    if (label == kLegacyFileChannelLabel) return FileChannelKind::Legacy;
    if (label.starts_with(kDataLaneLabelPrefix)) return FileChannelKind::DataLane;
    return std::nullopt;
}

void accept_control_channel(App& app, ChannelPtr channel, const FileReceivingLimits& limits) {
    WeakChannel weak = channel;
    auto receiver = new_file_receiver(weak, limits);
    auto& state = app.state();
    // These stores are spawned, not awaited: the slots may still hold their old contents when this
    // function returns, and the two may finish in either order.
    app.runtime().spawn(store(state.file_receiver, receiver));
    app.runtime().spawn(store(state.file_control_channel, channel));
    // The handlers hold the channel weakly because the channel keeps them, and refer to app
    // directly, so app must outlive the channel.
    channel->set_open_handler([&app, weak] { return on_control_channel_open(app, weak); });
    channel->set_close_handler([&app, weak] { return on_control_channel_close(app, weak); });
    channel->set_message_handler([&app, weak, receiver](std::vector<std::uint8_t> bytes) {
        return on_control_channel_message(app, weak, receiver, std::move(bytes));
    });
}

void accept_data_lane(App& app, ChannelPtr channel) {
    // The channel is passed as a parameter, which the coroutine frame copies. A capture would live
    // in the temporary lambda and be gone once the coroutine resumed.
    app.runtime().spawn([](App& app, ChannelPtr channel) -> Task<void> {
        auto lanes = co_await app.state().file_data_lanes.lock();
        lanes->push_back(std::move(channel));
    }(app, channel));
    WeakChannel weak = channel;
    channel->set_close_handler([&app, weak] { return on_data_lane_close(app, weak); });
    channel->set_message_handler([&app](std::vector<std::uint8_t> bytes) { return on_data_lane_message(app, std::move(bytes)); });
}

void accept_legacy_channel(App& app, ChannelPtr channel, const FileReceivingLimits& limits) {
    app.runtime().spawn(store(app.state().legacy_file_channel, channel));
    WeakChannel weak = channel;
    channel->set_open_handler([&app, weak] { return on_legacy_channel_open(app, weak); });
    channel->set_close_handler([&app, weak] { return on_legacy_channel_close(app, weak); });
    // This receiver is not put in state.file_receiver, so data lanes do not feed it.
    auto receiver = new_file_receiver(weak, limits);
    channel->set_message_handler([&app, weak, receiver](std::vector<std::uint8_t> bytes) {
        return on_legacy_channel_message(app, weak, receiver, std::move(bytes));
    });
}

Task<TextResult<ChannelPtr>> open_transfer_channel(EngineState& state) {
    ChannelPtr control, legacy;
    {
        auto slot = co_await state.file_control_channel.lock();
        control = *slot;
    }
    {
        auto slot = co_await state.legacy_file_channel.lock();
        legacy = *slot;
    }
    if (is_open(control)) co_return control;
    if (is_open(legacy)) co_return legacy;
    co_return std::unexpected(std::string(kNoTransferChannel));
}

// Drops the references and bookkeeping without closing a channel. Each slot is locked separately,
// so other tasks can see some cleared and others not yet. Once active_sends is empty, late peer
// replies are ignored by record_peer_reply().
Task<void> clear_file_transfer_slots(EngineState& state) {
    co_await store(state.legacy_file_channel, ChannelPtr{});
    co_await store(state.file_control_channel, ChannelPtr{});
    co_await store(state.file_data_lanes, std::vector<ChannelPtr>{});
    co_await store(state.file_receiver, std::shared_ptr<FileReceiver>{});
    co_await store(state.resume_offsets, std::unordered_map<std::string, std::uint64_t>{});
    co_await store(state.completed_sends, std::unordered_set<std::string>{});
    co_await store(state.active_sends, std::unordered_set<std::string>{});
    co_await store(state.cancelled_sends, std::unordered_set<std::string>{});
}

std::string received_file_payload(const ReceivedFile& file) {
    // A path's native bytes need not be UTF-8, hence the lossy conversion.
    const nlohmann::json payload{{"name", file.name}, {"path", lossy_utf8(file.path.native())}, {"size", file.size}};
    // With the replace handler, invalid bytes in the name become U+FFFD; the default handler would
    // throw.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ovra
