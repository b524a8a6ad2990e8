// PeerConnection for unit tests: records what the session does to it; the test drives the events.
// - peer_state()/ice_state()/remote_channel() return the handler's work as a task for the test to
//   await (run_task); local_candidate() calls the handler at once.
// - close() counts the call, marks the connection closed and, like the real layer, reports Closed
//   through both state handlers (awaited) unless close_error is set, in which case it fails with it
//   and changes nothing. A closed connection stays closed: a later peer_state() is still handed to
//   the handler, but a second close() does nothing. `on_close` runs as each close() starts.
// - Every other failure is set per operation (the *_error members); the stats answer is `stats`.
#pragma once

#include "webrtc/fake/fake_data_channel.hpp"
#include "webrtc/peer_connection.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace ovra {

class FakeTrackWriter final : public TrackWriter {
public:
    Task<TextResult<>> write_sample(MediaSample sample) override {
        std::lock_guard lock(m_);
        samples_.push_back(std::move(sample));
        co_return TextResult<>{};
    }
    std::vector<MediaSample> samples() const {
        std::lock_guard lock(m_);
        return samples_;
    }
    void on_key_frame_request(std::function<void()> handler) override {
        std::lock_guard lock(m_);
        key_frame_request_ = std::move(handler);
    }
    // The receiver asks for a key frame (an RTCP picture-loss request).
    void ask_for_key_frame() {
        std::function<void()> h;
        {
            std::lock_guard lock(m_);
            h = key_frame_request_;
        }
        if (h) h();
    }

private:
    mutable std::mutex m_;
    std::vector<MediaSample> samples_;
    std::function<void()> key_frame_request_;
};

class FakePeerConnection final : public PeerConnection {
public:
    struct AddedTrack {
        MediaKind kind;
        std::string id;
        std::string stream_id;
        std::shared_ptr<FakeTrackWriter> writer;
    };
    struct CreatedChannel {
        DataChannelOptions options;
        std::shared_ptr<FakeDataChannel> channel;
    };

    TextResult<std::shared_ptr<TrackWriter>> add_track(MediaKind kind, std::string_view track_id,
                                                      std::string_view stream_id) override {
        std::lock_guard lock(m_);
        if (auto it = add_track_errors.find(std::string(track_id)); it != add_track_errors.end())
            return std::unexpected(it->second);
        auto writer = std::make_shared<FakeTrackWriter>();
        tracks_.push_back({kind, std::string(track_id), std::string(stream_id), writer});
        return writer;
    }

    TextResult<std::shared_ptr<DataChannel>> create_data_channel(std::string_view label,
                                                                 const DataChannelOptions& options) override {
        std::lock_guard lock(m_);
        if (create_channel_error) return std::unexpected(*create_channel_error);
        auto channel = std::make_shared<FakeDataChannel>(std::string(label));
        channels_.push_back({options, channel});
        return channel;
    }

    Task<TextResult<>> set_remote_description(SessionDescription d) override {
        if (remote_description_error) co_return std::unexpected(*remote_description_error);
        std::lock_guard lock(m_);
        remote_ = std::move(d);
        co_return TextResult<>{};
    }
    Task<TextResult<SessionDescription>> create_answer() override {
        if (create_answer_error) co_return std::unexpected(*create_answer_error);
        co_return SessionDescription{SdpType::Answer, answer_sdp};
    }
    Task<TextResult<SessionDescription>> create_offer() override {
        if (create_offer_error) co_return std::unexpected(*create_offer_error);
        co_return SessionDescription{SdpType::Offer, offer_sdp};
    }
    Task<TextResult<>> set_local_description(SessionDescription d) override {
        if (local_description_error) co_return std::unexpected(*local_description_error);
        std::lock_guard lock(m_);
        local_ = std::move(d);
        co_return TextResult<>{};
    }

    TextResult<> add_ice_candidate(const IceCandidateInit& c) override {
        std::lock_guard lock(m_);
        if (add_candidate_error) return std::unexpected(*add_candidate_error);
        candidates_.push_back(c);
        return {};
    }

    Task<TextResult<>> close() override {
        if (on_close) on_close();
        ++close_calls;
        if (close_error) co_return std::unexpected(*close_error);
        if (state_.exchange(PeerConnectionState::Closed) == PeerConnectionState::Closed) co_return TextResult<>{};
        co_await peer_state(PeerConnectionState::Closed);
        co_await ice_state(IceConnectionState::Closed);
        ++closes_finished;
        co_return TextResult<>{};
    }
    PeerConnectionState connection_state() const override { return state_; }

    Task<LinkReport> link_report() override {
        std::lock_guard lock(m_);
        co_return LinkReport{stats, relayed};
    }

    void set_peer_state_handler(PeerStateHandler h) override {
        std::lock_guard lock(m_);
        on_peer_state_ = std::move(h);
    }
    void set_ice_state_handler(IceStateHandler h) override {
        std::lock_guard lock(m_);
        on_ice_state_ = std::move(h);
    }
    void set_local_candidate_handler(LocalCandidateHandler h) override {
        std::lock_guard lock(m_);
        on_candidate_ = std::move(h);
    }
    void set_data_channel_handler(DataChannelHandler h) override {
        std::lock_guard lock(m_);
        on_channel_ = std::move(h);
    }

    // Events, as the stack would deliver them. A state that is not Closed also becomes
    // connection_state() (peer stream only).
    Task<void> peer_state(PeerConnectionState s) {
        // A closed connection stays closed, as the layer's does (closing it again does nothing).
        auto now = state_.load();
        if (s != PeerConnectionState::Closed) {
            while (now != PeerConnectionState::Closed && !state_.compare_exchange_weak(now, s)) {
            }
        }
        auto h = handler(on_peer_state_);
        if (h) co_await h(s);
    }
    Task<void> ice_state(IceConnectionState s) {
        auto h = handler(on_ice_state_);
        if (h) co_await h(s);
    }
    void local_candidate(std::optional<IceCandidateInit> c) {
        auto h = handler(on_candidate_);
        if (h) h(std::move(c));
    }
    void remote_channel(std::shared_ptr<DataChannel> channel) {
        auto h = handler(on_channel_);
        if (h) h(std::move(channel));
    }

    bool has_peer_state_handler() const { return bool(handler(on_peer_state_)); }
    bool has_ice_state_handler() const { return bool(handler(on_ice_state_)); }
    bool has_local_candidate_handler() const { return bool(handler(on_candidate_)); }
    bool has_data_channel_handler() const { return bool(handler(on_channel_)); }

    std::vector<AddedTrack> tracks() const {
        std::lock_guard lock(m_);
        return tracks_;
    }
    std::vector<CreatedChannel> channels() const {
        std::lock_guard lock(m_);
        return channels_;
    }
    std::vector<IceCandidateInit> candidates() const {
        std::lock_guard lock(m_);
        return candidates_;
    }
    std::optional<SessionDescription> remote_description() const {
        std::lock_guard lock(m_);
        return remote_;
    }
    std::optional<SessionDescription> local_description() const {
        std::lock_guard lock(m_);
        return local_;
    }

    std::string answer_sdp = "v=0\r\n(fake answer)\r\n";
    std::string offer_sdp = "v=0\r\n(fake offer)\r\n";
    std::map<std::string, std::string> add_track_errors;  // by track id
    std::optional<std::string> create_channel_error;
    std::optional<std::string> remote_description_error;
    std::optional<std::string> create_answer_error;
    std::optional<std::string> create_offer_error;
    std::optional<std::string> local_description_error;
    std::optional<std::string> add_candidate_error;
    std::optional<std::string> close_error;
    std::optional<RemoteInboundRtpStats> stats;
    std::function<void()> on_close;  // runs as each close() starts
    std::optional<bool> relayed;
    std::atomic<int> close_calls{0};
    std::atomic<int> closes_finished{0};  // closes whose Closed states have been handled

private:
    template <class H>
    H handler(const H& h) const {
        std::lock_guard lock(m_);
        return h;
    }

    mutable std::mutex m_;
    std::atomic<PeerConnectionState> state_{PeerConnectionState::New};
    PeerStateHandler on_peer_state_;
    IceStateHandler on_ice_state_;
    LocalCandidateHandler on_candidate_;
    DataChannelHandler on_channel_;
    std::vector<AddedTrack> tracks_;
    std::vector<CreatedChannel> channels_;
    std::vector<IceCandidateInit> candidates_;
    std::optional<SessionDescription> remote_;
    std::optional<SessionDescription> local_;
};

}  // namespace ovra
