// TransferViewer: the viewer's side of the file transfer as the page speaks "offset-v1", over the file
// channels of a viewer connection (control channel and lanes), for end-to-end tests and benchmarks.
// - Sending: start, the wait for resume, frames of 61,424 bytes round-robin over the lanes with the
//   page's pacing (a lane above 256 KiB is drained below 64 KiB; at most `window` bytes unconfirmed
//   by the receiver's progress), end, and the wait for complete. A plan can stop an attempt at an
//   offset (a dropped connection), leave one frame out (a lost frame) or cancel it.
// - Receiving: a start is answered with resume 0, frames are written into a new file in the receive
//   folder at their offsets, progress every 64 KiB, complete after end when every byte is in; a
//   cancel drops the receive.
// Handlers run on the given runtime; the object must outlive the channels' deliveries.
#pragma once

#include "engine/runtime.hpp"
#include "engine/uuid.hpp"
#include "file_transfer/protocol.hpp"
#include "webrtc/data_channel.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace ovra::test {

// Plays both ends of a file transfer over one set of channels, so a test can send to a peer,
// receive from it, or do both at once. send_file is a coroutine that never gets a reply directly:
// on_control files each incoming message into maps keyed by transfer id, and wait_until polls
// those maps. Receiving is driven by the handlers alone: start_receive opens the file, on_frame
// fills it, and finish_when_complete closes it once both the end message and all bytes are there.
// One mutex guards the state the two sides share.
struct TransferViewerOptions {
    // Running out of this wait is not a failure: the send then starts at offset 0. Running out of
    // progress_wait or save_wait fails the send.
    std::chrono::milliseconds resume_wait{30'000};
    std::chrono::milliseconds progress_wait{12'000};
    std::chrono::milliseconds save_wait{120'000};
    std::size_t window = 2 * 1024 * 1024;
    std::size_t high_water = 256 * 1024;
    std::size_t low_water = 64 * 1024;
    nlohmann::json resume_offset = 0;  // what the receiver puts into its resume replies
};

class TransferViewer {
public:
    using ChannelPtr = std::shared_ptr<DataChannel>;
    using Clock = std::chrono::steady_clock;

    using Options = TransferViewerOptions;

    // The offsets count from the start of the file, not from the resume point, and are looked at
    // only between frames.
    struct SendPlan {
        std::string name;
        std::string fingerprint;
        std::optional<std::uint64_t> stop_at;   // stop sending at this offset, without end (a dropped call)
        std::optional<std::uint64_t> lose_frame_at;  // this frame is never sent
        std::optional<std::uint64_t> cancel_at;  // send cancel {id} at this offset
    };

    struct SendResult {
        bool ok = false;
        std::string failure;          // why it ended without complete
        std::uint64_t resume_offset = 0;
        nlohmann::json complete;      // the receiver's complete message
        std::string id;
    };

    // received is the length of the unbroken run from the start of the file; bytes that arrived
    // beyond a gap are not in it.
    struct Received {
        std::string id, name, fingerprint;
        std::uint64_t size = 0;
        std::uint64_t received = 0;
        bool complete = false;
        bool cancelled = false;
        std::filesystem::path path;
    };

    ~TransferViewer() { drop_receive(); }

    TransferViewer(ChannelPtr control, std::vector<ChannelPtr> lanes, std::filesystem::path receive_folder,
                   Options options = {})
        : control_(std::move(control)), lanes_(std::move(lanes)), folder_(std::move(receive_folder)), options_(options) {
        control_->set_message_handler([this](std::vector<std::uint8_t> bytes) { return on_control(std::move(bytes)); });
        for (auto& lane : lanes_) {
            lane->set_message_handler([this](std::vector<std::uint8_t> bytes) { return on_frame(std::move(bytes)); });
        }
    }

    // ---- sending

    Task<SendResult> send_file(std::filesystem::path path, SendPlan plan) {
        SendResult result;
        const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));
        std::ifstream in(path, std::ios::binary);
        result.id = random_uuid_v4();
        const std::string& id = result.id;
        {
            std::lock_guard lock(m_);
            resumes_.erase(id);
        }
        nlohmann::ordered_json start{{"action", "start"}, {"id", id}, {"name", plan.name}, {"size", size},
                                     {"fingerprint", plan.fingerprint}, {"protocol", "offset-v1"}};
        if (!control_->send_text(start.dump())) co_return fail(result, "start could not be sent");

        std::uint64_t offset = 0;
        // The outcome is left unread on purpose of the flow below: a resume sets offset, a cancel
        // is caught by the next check, and a timeout leaves offset at 0.
        co_await wait_until(options_.resume_wait, [&] {
            std::lock_guard lock(m_);
            auto it = resumes_.find(id);
            if (it == resumes_.end()) return cancelled_ids_.contains(id);
            offset = it->second;
            return true;
        });
        if (cancelled(id)) co_return fail(result, "cancelled by the receiver");
        // A resume past the end is cut to the size, so the loop is skipped and end goes out at
        // once.
        offset = std::min(offset, size);
        result.resume_offset = offset;
        // The window check subtracts the confirmed count from offset in unsigned arithmetic, so
        // both begin at the same value.
        set_confirmed(id, offset);

        std::vector<ChannelPtr> lanes;
        // The open lanes are picked once; a lane that opens later carries nothing for this send,
        // and one that closes later ends it.
        for (auto& lane : lanes_)
            if (lane->ready_state() == DataChannelState::Open) lanes.push_back(lane);
        if (lanes.empty()) co_return fail(result, "no open lane");

        std::vector<std::uint8_t> buffer(file_transfer::kMaxFramePayload);
        std::size_t counter = 0;
        while (offset < size) {
            if (cancelled(id)) co_return fail(result, "cancelled by the receiver");
            if (plan.stop_at && offset >= *plan.stop_at) co_return fail(result, "stopped");
            // Unlike a stop, a cancel does not cut a frame: with cancel_at 100,000 and a start at
            // 0 it goes out at 122,848, after two full frames.
            if (plan.cancel_at && offset >= *plan.cancel_at) {
                (void)control_->send_text(file_transfer::cancel_message(id));
                co_return fail(result, "cancelled");
            }
            // A planned stop cuts the frame that would cross it, so the receiver never holds more.
            const std::uint64_t until = plan.stop_at ? std::min(size, *plan.stop_at) : size;
            // With stop_at 100,000 the second frame starts at 61,424 and gets 38,576 bytes; the
            // next pass finds offset at 100,000 and stops.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), until - offset));
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n));
            auto& lane = lanes[counter++ % lanes.size()];
            if (lane->ready_state() != DataChannelState::Open) co_return fail(result, "lane closed");
            // The match is exact, so the value must be the start of a frame, such as 61,424 for
            // the second one when sending from 0. The offset still moves on, which leaves a gap
            // the receiver's count cannot pass.
            if (!(plan.lose_frame_at && *plan.lose_frame_at == offset)) {
                const auto frame = file_transfer::build_transfer_frame(offset, std::span(buffer.data(), n));
                if (auto sent = lane->send_binary(frame); !sent) co_return fail(result, "frame send failed: " + sent.error());
            }
            offset += n;
            if (lane->buffered_amount() > options_.high_water) {
                const bool drained = co_await wait_until(std::chrono::milliseconds(10'000), [&] {
                    // A closed lane ends the wait too, as it may never drain; the check after it
                    // tells the two cases apart.
                    return lane->buffered_amount() < options_.low_water || lane->ready_state() != DataChannelState::Open;
                });
                if (!drained || lane->ready_state() != DataChannelState::Open) co_return fail(result, "lane stalled");
            }
            if (offset - confirmed(id) >= options_.window) {
                // Waiting for half the window, not for one more frame, lets sending go on in
                // larger runs. With the 2 MiB window and nothing confirmed, the 35th frame brings
                // offset to 2,149,840, and the wait lasts until 1,101,264 bytes are confirmed.
                const std::uint64_t target =
                    std::max(confirmed(id) + 65'536, offset - options_.window / 2);
                const bool progressed = co_await wait_until(options_.progress_wait, [&] {
                    // The cap at size keeps the target reachable near the end of the file. A
                    // cancel also ends the wait and is reported by a later check.
                    return confirmed(id) >= std::min(target, size) || cancelled(id);
                });
                if (!progressed) co_return fail(result, "progress timeout");
            }
        }
        if (!control_->send_text(nlohmann::ordered_json{{"action", "end"}, {"id", id}}.dump()))
            co_return fail(result, "end could not be sent");
        const bool saved = co_await wait_until(options_.save_wait, [&] {
            std::lock_guard lock(m_);
            auto it = completes_.find(id);
            if (it == completes_.end()) return cancelled_ids_.contains(id);
            result.complete = it->second;
            return true;
        });
        // The wait also succeeds on a cancel, which leaves complete null; that is how a cancelled
        // send is told from a saved one.
        if (!saved || result.complete.is_null()) co_return fail(result, cancelled(id) ? "cancelled by the receiver" : "save timeout");
        result.ok = true;
        co_return result;
    }

    // ---- receiving

    std::optional<Received> current_receive() {
        std::lock_guard lock(m_);
        return receive_;
    }
    std::vector<Received> finished_receives() {
        std::lock_guard lock(m_);
        return finished_;
    }
    // The page's cancel of a receive: cancel {id} on the control channel, the receive dropped.
    void cancel_receive() {
        std::lock_guard lock(m_);
        if (!receive_) return;
        (void)control_->send_text(file_transfer::cancel_message(receive_->id));
        drop_receive();
    }
    std::vector<nlohmann::json> control_messages() {
        std::lock_guard lock(m_);
        return messages_;
    }

private:
    // Works on a copy of the result so far, so a failed send still reports its id and resume
    // offset.
    static SendResult fail(SendResult r, std::string why) {
        r.failure = std::move(why);
        return r;
    }

    // Polls every 2 ms on the caller's executor. The predicate runs before the deadline is
    // checked, so it is tried at least once, and once more after the last sleep. Predicates take
    // m_ themselves, so the caller must not hold it; this also keeps the lock from being held
    // across a suspension.
    template <class Pred>
    static Task<bool> wait_until(std::chrono::milliseconds limit, Pred pred) {
        const auto deadline = Clock::now() + limit;
        while (!pred()) {
            if (Clock::now() > deadline) co_return false;
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
            co_await t.async_wait(asio::use_awaitable);
        }
        co_return true;
    }

    bool cancelled(const std::string& id) {
        std::lock_guard lock(m_);
        return cancelled_ids_.contains(id);
    }
    std::uint64_t confirmed(const std::string& id) {
        std::lock_guard lock(m_);
        // An id not seen before is entered with 0, so nothing counts as confirmed until a message
        // says so.
        return confirmed_[id];
    }
    void set_confirmed(const std::string& id, std::uint64_t v) {
        std::lock_guard lock(m_);
        confirmed_[id] = v;
    }

    Task<void> on_control(std::vector<std::uint8_t> bytes) {
        if (bytes.empty() || bytes[0] != '{') {
            // This has to come before m_ is taken below, because on_frame locks the same
            // non-recursive mutex.
            co_await on_frame(std::move(bytes));  // the host's frames when no lane is open
            co_return;
        }
        // Parsing without exceptions turns bad JSON into a discarded value, which the object check
        // then ignores.
        const auto m = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
        if (!m.is_object()) co_return;
        std::lock_guard lock(m_);
        messages_.push_back(m);
        const std::string action = m.value("action", "");
        const std::string id = m.contains("id") && m["id"].is_string() ? m["id"].get<std::string>() : "";
        // A missing, negative or non-numeric field reads as 0, so a resume with a text offset
        // restarts the file from the beginning.
        const auto number = [&](const char* key) -> std::uint64_t {
            return m.contains(key) && m[key].is_number_unsigned() ? m[key].get<std::uint64_t>() : 0;
        };
        if (action == "resume") {
            resumes_[id] = number("offset");
            confirmed_[id] = number("offset");
        } else if (action == "progress") {
            // Capped at the size in the same message; without a size the count becomes 0.
            confirmed_[id] = std::min(number("received"), number("size"));
        } else if (action == "complete") {
            completes_[id] = m;
        } else if (action == "cancel") {
            if (!id.empty()) cancelled_ids_.insert(id);
            drop_receive();
        } else if (action == "start") {
            start_receive(m);
        } else if (action == "end") {
            if (receive_) {
                // The end travels on the control channel and can overtake frames still on the
                // lanes. It is only noted here; if bytes are missing, the frame that fills the
                // last gap finishes the receive.
                end_seen_ = true;
                finish_when_complete();
            }
        }
    }

    // Called with m_ held. A receive still under way is dropped, since there is room for one at a
    // time.
    void start_receive(const nlohmann::json& m) {
        drop_receive();
        Received r;
        r.id = m.value("id", "");
        r.name = m.value("name", "");
        r.size = m.value("size", std::uint64_t{0});
        r.fingerprint = m.value("fingerprint", "");
        // Named by a counter, not by the sender's name, so two transfers of the same name get
        // separate files.
        r.path = folder_ / ("received-" + std::to_string(++receive_count_));
        file_ = ::open(r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // drop_receive leaves these ranges in place, and stale ones would count as bytes of the
        // new file.
        pending_.clear();
        receive_ = r;
        end_seen_ = false;
        last_progress_ = 0;
        (void)control_->send_text(
            nlohmann::ordered_json{{"action", "resume"}, {"id", r.id}, {"offset", options_.resume_offset}}.dump());
    }

    // Callers other than the destructor hold m_. The partial file stays on disk; only its
    // descriptor is closed.
    void drop_receive() {
        receive_.reset();
        if (file_ >= 0) ::close(file_);
        file_ = -1;
    }

    Task<void> on_frame(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(m_);
        if (!receive_) co_return;
        auto header = file_transfer::parse_frame_header(bytes);
        // A message without a frame header is taken whole as the next bytes after the unbroken
        // run.
        const std::uint64_t offset = header ? header->offset : receive_->received;
        const std::size_t begin = header ? file_transfer::kFrameHeaderSize : 0;
        std::size_t length = header ? header->length : bytes.size();
        // Ignores frames beyond the end, frames that start inside the finished run, and repeats of
        // a range still waiting.
        if (offset >= receive_->size || offset < receive_->received || pending_.contains(offset)) co_return;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, receive_->size - offset));
        if (length == 0) co_return;
        // Writes at an explicit position, so frames from different lanes may arrive in any order.
        [[maybe_unused]] auto w = ::pwrite(file_, bytes.data() + begin, length, static_cast<off_t>(offset));
        pending_[offset] = offset + length;
        // Joins every waiting range that now touches the run. If the frame at 61,424 comes first,
        // the count stays 0; when the frame at 0 follows, it moves to 61,424 and then to 122,848
        // in the same loop.
        for (auto it = pending_.find(receive_->received); it != pending_.end(); it = pending_.find(receive_->received)) {
            receive_->received = it->second;
            pending_.erase(it);
        }
        // The last byte is reported whatever the distance, or a sender waiting on its window could
        // miss the tail of the file.
        if (receive_->received == receive_->size || receive_->received - last_progress_ >= 65'536) {
            last_progress_ = receive_->received;
            (void)control_->send_text(nlohmann::ordered_json{{"action", "progress"}, {"id", receive_->id}, {"name", receive_->name},
                                                             {"received", receive_->received}, {"size", receive_->size}}
                                          .dump());
        }
        finish_when_complete();
    }

    void finish_when_complete() {
        // Reached from both the end message and each accepted frame, so either may come last. An
        // empty file has no frames and finishes on the end message, as 0 equals 0.
        if (!receive_ || !end_seen_ || receive_->received != receive_->size) return;
        receive_->complete = true;
        (void)control_->send_text(nlohmann::ordered_json{{"action", "complete"}, {"id", receive_->id}, {"name", receive_->name},
                                                         {"path", "Saved to: " + receive_->path.string()},
                                                         {"size", receive_->size}}
                                      .dump());
        // Copied before the drop, which clears receive_.
        finished_.push_back(*receive_);
        drop_receive();
    }

    ChannelPtr control_;
    std::vector<ChannelPtr> lanes_;
    std::filesystem::path folder_;
    Options options_;

    // Guards the members below. The const getters' results are copies, so tests can read them
    // while messages arrive.
    std::mutex m_;
    std::map<std::string, std::uint64_t> resumes_, confirmed_;
    std::map<std::string, nlohmann::json> completes_;
    // Ids stay here for the object's lifetime; each send draws a new one, so an old cancel does
    // not touch it.
    std::set<std::string> cancelled_ids_;
    std::vector<nlohmann::json> messages_;
    std::optional<Received> receive_;
    int file_ = -1;
    int receive_count_ = 0;
    // Maps the start of each range to its end, so the range that continues the run is found by
    // looking up received.
    std::map<std::uint64_t, std::uint64_t> pending_;  // ranges ahead of the contiguous count
    std::vector<Received> finished_;
    bool end_seen_ = false;
    std::uint64_t last_progress_ = 0;
};

}  // namespace ovra::test
