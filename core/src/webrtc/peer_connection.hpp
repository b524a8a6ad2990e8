// PeerConnection: one WebRTC peer connection of the host, as the session code sees it. It is made by
// build_webrtc_api (webrtc/webrtc_api.hpp) and shared by pointer; a session is recognised by the
// identity of its PeerConnection (the active-session slot of EngineState holds it).
// - Handlers: one per event, a new one replaces the old. Install them before applying a description.
//   They run on the engine runtime, never on the stack's own threads:
//   * peer-state and ICE-state handlers get every change of their stream in order; the task a
//     handler returns runs to completion before that stream's next change is delivered;
//   * the local-candidate handler gets each gathered candidate, and nullopt once gathering has
//     ended; it must not wait (start a task for the work);
//   * the data-channel handler gets each channel the remote side opens, before any event of that
//     channel; it installs the channel's handlers and must not wait.
// - A connection that has not come up (peer state Connected) within its set-up limit
//   (kConnectionSetupLimit unless its maker says otherwise) reports Failed, whatever the stack does;
//   so does one whose ICE fails (the peer stopped answering ICE consent checks).
// - close() closes the channels and the connection and reports Closed through both state handlers
//   exactly once, whether or not the stack reports it; connection_state() is Closed from then on
//   and closing again does nothing. It may be called from any task.
// - Failures carry the stack's text; where the stack says nothing (a malformed candidate or
//   description), the layer checks the input itself and fails with its own text.
// Every member may be called from any thread.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "media/track_writer.hpp"
#include "webrtc/data_channel.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

// Above the page's own set-up time-out (15 s), so that the viewer gives up first.
inline constexpr std::chrono::milliseconds kConnectionSetupLimit{30'000};

enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { Unspecified, New, Checking, Connected, Completed, Disconnected, Failed, Closed };

// "Unspecified", "new", "connecting", ...: the text the page receives in "native-webrtc-state".
constexpr std::string_view peer_state_text(PeerConnectionState s) noexcept {
    switch (s) {
        case PeerConnectionState::Unspecified: return "Unspecified";
        case PeerConnectionState::New: return "new";
        case PeerConnectionState::Connecting: return "connecting";
        case PeerConnectionState::Connected: return "connected";
        case PeerConnectionState::Disconnected: return "disconnected";
        case PeerConnectionState::Failed: return "failed";
        case PeerConnectionState::Closed: return "closed";
    }
    return "Unspecified";
}

// "Unspecified", "New", "Connecting", ...: the name in log lines.
constexpr std::string_view peer_state_log_name(PeerConnectionState s) noexcept {
    switch (s) {
        case PeerConnectionState::Unspecified: return "Unspecified";
        case PeerConnectionState::New: return "New";
        case PeerConnectionState::Connecting: return "Connecting";
        case PeerConnectionState::Connected: return "Connected";
        case PeerConnectionState::Disconnected: return "Disconnected";
        case PeerConnectionState::Failed: return "Failed";
        case PeerConnectionState::Closed: return "Closed";
    }
    return "Unspecified";
}

constexpr std::string_view ice_state_log_name(IceConnectionState s) noexcept {
    switch (s) {
        case IceConnectionState::Unspecified: return "Unspecified";
        case IceConnectionState::New: return "New";
        case IceConnectionState::Checking: return "Checking";
        case IceConnectionState::Connected: return "Connected";
        case IceConnectionState::Completed: return "Completed";
        case IceConnectionState::Disconnected: return "Disconnected";
        case IceConnectionState::Failed: return "Failed";
        case IceConnectionState::Closed: return "Closed";
    }
    return "Unspecified";
}

enum class SdpType { Offer, Answer };

struct SessionDescription {
    SdpType type = SdpType::Offer;
    std::string sdp;
    friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

// W3C RTCIceCandidateInit. A local candidate has "candidate:" + the attribute value, sdpMid "" and
// sdpMLineIndex 0 (everything is bundled on the first media section), no usernameFragment.
struct IceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
    friend bool operator==(const IceCandidateInit&, const IceCandidateInit&) = default;
};

enum class MediaKind { Video, Audio };

// The viewer's receiver report on one outgoing stream (W3C remote-inbound-rtp).
struct RemoteInboundRtpStats {
    std::uint32_t ssrc = 0;
    std::optional<double> round_trip_time_s;
    std::optional<double> fraction_lost;
    friend bool operator==(const RemoteInboundRtpStats&, const RemoteInboundRtpStats&) = default;
};

// What the stack's statistics say of the link at one moment.
struct LinkReport {
    // The viewer's latest receiver report on the first video track (found by that track's SSRC).
    std::optional<RemoteInboundRtpStats> video;
    // Whether the selected candidate pair runs through a TURN relay (a relay candidate on either
    // side); nullopt while no pair is selected.
    std::optional<bool> relayed;
    friend bool operator==(const LinkReport&, const LinkReport&) = default;
};

class PeerConnection {
public:
    using PeerStateHandler = std::function<Task<void>(PeerConnectionState)>;
    using IceStateHandler = std::function<Task<void>(IceConnectionState)>;
    using LocalCandidateHandler = std::function<void(std::optional<IceCandidateInit>)>;
    using DataChannelHandler = std::function<void(std::shared_ptr<DataChannel>)>;

    virtual ~PeerConnection() = default;

    // A sending track (H.264 for video, Opus for audio) with its own transceiver. Tracks added before
    // the remote offer is applied are paired with the offer's media sections by kind, in the order
    // of adding; a track left unpaired refuses its samples.
    virtual TextResult<std::shared_ptr<TrackWriter>> add_track(MediaKind kind, std::string_view track_id,
                                                              std::string_view stream_id) = 0;

    // A channel this side opens (in band, not pre-negotiated).
    virtual TextResult<std::shared_ptr<DataChannel>> create_data_channel(std::string_view label,
                                                                         const DataChannelOptions& options) = 0;

    virtual Task<TextResult<>> set_remote_description(SessionDescription description) = 0;
    virtual Task<TextResult<SessionDescription>> create_answer() = 0;
    virtual Task<TextResult<SessionDescription>> create_offer() = 0;
    // Starts candidate gathering.
    virtual Task<TextResult<>> set_local_description(SessionDescription description) = 0;

    // A remote candidate; an empty candidate text means the remote side has no more.
    virtual TextResult<> add_ice_candidate(const IceCandidateInit& candidate) = 0;

    virtual Task<TextResult<>> close() = 0;
    virtual PeerConnectionState connection_state() const = 0;

    // The link's figures from one statistics report; empty once the connection is closed.
    virtual Task<LinkReport> link_report() = 0;

    virtual void set_peer_state_handler(PeerStateHandler h) = 0;
    virtual void set_ice_state_handler(IceStateHandler h) = 0;
    virtual void set_local_candidate_handler(LocalCandidateHandler h) = 0;
    virtual void set_data_channel_handler(DataChannelHandler h) = 0;
};

}  // namespace ovra
