// Audio half of a host session: the machine's sound, captured by loopback at the device's own rate,
// channel count and format, reduced to stereo, resampled to 48 kHz by linear interpolation, cut into
// 20 ms frames, encoded as Opus (48 kHz stereo, audio application) and written to the "audio" track
// as 20 ms samples.
// - AudioStreamer::create(track): the Opus encoder behind an async lock.
// - start_audio_capture: opens the loopback stream on the blocking pool (a sound server that does not
//   answer holds no engine thread, and is given up after kAudioOpenLimit) and starts the writer; on
//   failure it writes one line "[Audio] Failed to start audio streamer: <text>" and the session has
//   no sound. A device whose native format is neither 16-bit nor float is captured as float.
// - The writer ends soon after session_running is cleared (it waits on its queue at most
//   kAudioQueueWait at a time, so it also ends in silence); ending stops the capture. Every queued
//   chunk is taken, also one that arrives as a wait ends.
// - A capture lost while the session runs (the stream reported an error, or its queue closed: the
//   sound server went away or restarted) is opened again after kAudioReopenFirst, then at doubling
//   intervals up to kAudioReopenMost, for as long as the session runs; each attempt writes the device
//   line when it finds the device, then a failure "[Audio] Failed to reopen audio capture: <text>" or
//   "[Audio] Audio capture reopened".
#pragma once

#include "engine/async_mutex.hpp"
#include "engine/channel.hpp"
#include "media/track_writer.hpp"
#include "platform/audio_loopback.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <vector>

struct OpusEncoder;

namespace ovra {

using PcmChunk = std::vector<std::int16_t>;

inline constexpr std::size_t kOpusFrameSamples = 1920;  // 960 stereo frames: 20 ms at 48 kHz
inline constexpr std::size_t kOpusMaxPacket = 4000;
inline constexpr std::chrono::milliseconds kAudioQueueWait{100};
inline constexpr std::chrono::seconds kAudioOpenLimit{5};
inline constexpr std::chrono::seconds kAudioReopenFirst{1};
inline constexpr std::chrono::seconds kAudioReopenMost{30};

struct OpusEncoderDeleter {
    void operator()(OpusEncoder* e) const noexcept;
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

struct AudioStreamer {
    std::shared_ptr<TrackWriter> track;
    std::shared_ptr<Guarded<OpusEncoderPtr>> encoder;

    // Fails with "Failed to create Opus encoder: " + the library's description.
    static TextResult<AudioStreamer> create(std::shared_ptr<TrackWriter> track);
};

// f32 samples to 16-bit: x * 32767 in single precision, clamped, truncated; NaN gives 0.
PcmChunk f32_to_i16(std::span<const float> samples);

// Interleaved stereo frames from `channels`-channel samples: mono is doubled, the first two channels
// of wider frames are kept (no mixing); a trailing partial frame is ignored.
std::vector<std::int16_t> to_stereo(std::span<const std::int16_t> samples, std::uint16_t channels);

// Linear-interpolation resampler to 48 kHz that carries its read position and the last frame across
// chunks, so chunked and unchunked input give the same output. The read position advances by
// rate / 48000 frames per output frame and is kept as an exact fraction of 1/48000 frame, so no
// rounding builds up however the input is cut. Exactly 48000 Hz passes unchanged.
class StereoResampler {
public:
    explicit StereoResampler(std::uint32_t device_rate) : rate_(device_rate) {}
    // Appends the 48 kHz stereo samples made from `stereo` (interleaved) to `out`.
    void push(std::span<const std::int16_t> stereo, std::vector<std::int16_t>& out);

private:
    std::int64_t rate_;
    std::int64_t position_num_ = 0;
    std::int16_t carried_l_ = 0, carried_r_ = 0;
};

enum class WriterEnd { SessionEnded, CaptureLost };

// The writer: takes chunks until the session ends (SessionEnded), or the queue closes or
// `stream_failed` (may be null) is set (CaptureLost); `stream` (may be null) is kept alive until then.
Task<WriterEnd> audio_track_writer(std::unique_ptr<AudioStream> stream, Channel<PcmChunk>::Receiver chunks,
                                   double device_rate, std::uint16_t channels, std::shared_ptr<TrackWriter> track,
                                   std::shared_ptr<Guarded<OpusEncoderPtr>> encoder,
                                   std::shared_ptr<std::atomic<bool>> session_running,
                                   std::shared_ptr<const std::atomic<bool>> stream_failed = nullptr);

// Opens capture on `host` through `blocking` and starts the writer (and, when the capture is lost,
// its reopening) on the caller's executor; returns once the capture runs or has failed.
Task<> start_audio_capture(const AudioStreamer& streamer, std::shared_ptr<AudioHost> host,
                           asio::any_io_executor blocking, std::shared_ptr<std::atomic<bool>> capture_active,
                           std::shared_ptr<std::atomic<bool>> session_running);

}  // namespace ovra
