// capture_loop: one per host session, on a blocking thread. While the session runs and the
// connection is active it captures the selected monitor, follows the published quality target by
// reconfiguring the main encoder, encodes each picture twice (the whole monitor, and 400 x 400
// around the viewer's pointer), try-sends both frames into bounded queues (a full queue drops), sends
// failure texts and a diagnostics line every 2 s to the status queue, and paces itself to at most
// 30 fps. After a frame's interval it holds the next capture until something can have changed: the
// screen (as the capture facility tells), the viewer's pointer (the 400 x 400 crop follows it), the
// monitor, the quality target or a key-frame request, and at most `idle_frame_interval` on a still
// screen. A change after a still moment is then captured at once instead of at the next tick. When
// `key_frame_wanted` is set it clears it and starts the main encoder afresh (a reconfigure with the
// current target), so the next main frame is a key frame; `foveated_key_frame_wanted` does the same
// for the foveated encoder. The foveated picture is made only while `foveated_wanted` says it can
// reach the viewer. Only a frame that went into its queue counts as sent: after a main frame
// dropped at a full queue the loop captures again at the next tick, so the newest picture follows
// as soon as there is room. A session that starts before its connection is up has one picture
// captured and encoded at once (a key frame), so that the first capture's and the encoder's set-up
// costs are paid while the connection comes up; until it is up the loop looks every 10 ms. The
// connection is up when capture_active is set and, where the session gives one, its own `connected`
// flag too (frames sent before the encryption is up reach nobody). That key frame is then the first
// frame sent when the screen has not changed since (as the facility tells), at the same size, rate
// and monitor; otherwise the first frame is captured and encoded as a key frame then. It never waits
// on async work: encoders are only try-locked. It writes capture_region(). When it ends it leaves its
// main encoder and capture facility in `spare` (when given), for the next session to start warm.
// When session_running is cleared it prints its exit line and returns; dropping the context closes
// the frame and status queues.
#pragma once

#include "engine/channel.hpp"
#include "engine/link_quality.hpp"
#include "engine/watch.hpp"
#include "media/capture_region.hpp"
#include "media/video_encoder.hpp"
#include "platform/screen_capture.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ovra {

using EncodedFrame = std::vector<std::uint8_t>;
inline constexpr std::size_t kFrameQueueCapacity = 10;
// The longest a still screen goes without a frame (the viewer's stall watch looks every 2 s).
inline constexpr std::chrono::milliseconds kIdleFrameInterval{1000};

// What a session's capture costs to set up, kept from one session to the next: the main encoder
// (its buffers and threads at the screen's size: 0.3-1 s on a loaded machine, most of it the first
// touch of fresh memory) and the capture facility (its shared picture). A loop that ends leaves its
// own here; the next session takes them. One of each is kept; a second is let go. Thread-safe.
class SpareCapture {
public:
    void keep(std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<ScreenCapture> screen);
    std::unique_ptr<VideoEncoder> take_encoder();
    std::unique_ptr<ScreenCapture> take_screen();

private:
    std::mutex m_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::unique_ptr<ScreenCapture> screen_;
};

struct CaptureLoopContext {
    Watch<std::uint32_t>::Receiver monitor_index;
    std::shared_ptr<std::atomic<bool>> session_running;
    std::shared_ptr<std::atomic<bool>> capture_active;
    Watch<QualityTarget>::Receiver quality_target;
    SharedEncoder main_encoder;
    Channel<EncodedFrame>::Sender main_frames;
    Channel<EncodedFrame>::Sender foveated_frames;
    std::optional<Channel<std::string>::Sender> status;
    SharedEncoder foveated_encoder;            // null when the session has no foveated track
    std::unique_ptr<ScreenCapture> screen;     // the loop's own capture facility
    // Set by the session when its connection comes up (the frames encoded before were lost, the key
    // frame among them) and when the viewer asks for a key frame. Null: never set.
    std::shared_ptr<std::atomic<bool>> key_frame_wanted;
    std::chrono::milliseconds idle_frame_interval = kIdleFrameInterval;
    // The same for the foveated encoder (the viewer asks for it on its own track). Null: never set.
    std::shared_ptr<std::atomic<bool>> foveated_key_frame_wanted;
    // Set by the session once its own connection is up. Null: capture_active alone says so.
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<SpareCapture> spare;  // null: the encoder and the facility end with the loop
    // Whether a foveated frame can reach the viewer now (its track has a negotiated sender; a viewer
    // whose offer has one video section never receives it). While false the loop neither crops nor
    // encodes the foveated picture, and a move of the viewer's pointer alone brings no frame.
    // Null: always.
    std::function<bool()> foveated_wanted;
};

void capture_loop(CaptureLoopContext context);

// The largest box of aspect `aspect` (width / height) inside width x height; sizes even, >= 2.
std::pair<std::uint32_t, std::uint32_t> fit_to_aspect(std::uint32_t width, std::uint32_t height, double aspect) noexcept;

// A size limited to the monitor's; even, >= 2.
std::pair<std::uint32_t, std::uint32_t> clamp_to_monitor(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t monitor_width, std::uint32_t monitor_height) noexcept;

// The encode size for a target under the known capture region (all zero: the target unchanged).
std::pair<std::uint32_t, std::uint32_t> capture_target_size(std::uint32_t width, std::uint32_t height,
                                                            const MonitorRect& region) noexcept;

// The frame interval for a target frame rate: fps clamped to 1..30, then 1000 / fps ms.
std::pair<std::uint32_t, std::chrono::milliseconds> paced_rate(std::uint32_t fps) noexcept;

// Top-left corner of the 400 x 400 crop around a normalised pointer on a sw x sh picture
// (sw, sh >= 400).
std::pair<std::uint32_t, std::uint32_t> foveated_origin(PointerPoint pointer, std::uint32_t sw, std::uint32_t sh) noexcept;

inline constexpr std::uint32_t kFoveatedSide = 400;

// The 400 x 400 pixels at (left, top), copied into `out` as a packed picture of 640000 bytes (rows
// the picture lacks are zero). The loop passes the same buffer every frame.
void crop_foveated(const CapturedFrame& frame, std::uint32_t left, std::uint32_t top, std::vector<std::uint8_t>& out);

}  // namespace ovra
