/*
 * Turns queued encoded frames into timed samples and writes them to a track one at a time. Both
 * public senders run the same send_frames coroutine and differ only in whether it reports. The
 * loop ends when recv yields no frame.
 */
#include "media/frame_sender.hpp"

#include "engine/race.hpp"
#include "media/frame_timing.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <iostream>

namespace ovra {

namespace {

using namespace std::chrono_literals;

Task<> send_frames(Channel<EncodedFrame>::Receiver frames, std::shared_ptr<TrackWriter> track, bool report) {
    FrameClock clock;
    auto ex = co_await asio::this_coro::executor;
    while (auto frame = co_await frames.recv()) {
        // Read here because the frame is moved into the sample on the next line.
        const std::size_t bytes = frame->size();
        MediaSample sample{std::move(*frame), clock.next(std::chrono::steady_clock::now())};
        asio::steady_timer limit(ex, kFrameWriteLimit);
        // Index 0 means the write finished first, with or without an error; index 1 means the
        // timer did, and the loop goes on to the next frame.
        auto outcome = co_await race(track->write_sample(std::move(sample)), limit.async_wait(asio::use_awaitable));
        if (!report) continue;
        if (outcome.index() == 0 && std::get<0>(outcome)) frame_timing::sent(frame_timing::now_us(), bytes);
        if (outcome.index() == 1) {
            std::cerr << "[Video] 傳送視訊幀逾時 (網路擁塞)" << std::endl;
        } else if (const auto& written = std::get<0>(outcome); !written) {
            std::cerr << "[Video] 傳送視訊幀失敗: " << written.error() << std::endl;
        }
    }
}

}  // namespace

std::chrono::nanoseconds FrameClock::next(std::chrono::steady_clock::time_point now) noexcept {
    std::chrono::nanoseconds d = 16ms;
    // Frames 33 ms apart give 33 ms, two taken 0.2 ms apart give 1 ms, and a 5 s pause gives 2 s.
    if (previous_) d = std::clamp<std::chrono::nanoseconds>(now - *previous_, 1ms, 2s);
    previous_ = now;
    return d;
}

Task<> video_frame_sender(Channel<EncodedFrame>::Receiver frames, std::shared_ptr<TrackWriter> track) {
    return send_frames(std::move(frames), std::move(track), true);
}

Task<> foveated_frame_sender(Channel<EncodedFrame>::Receiver frames, std::shared_ptr<TrackWriter> track) {
    return send_frames(std::move(frames), std::move(track), false);
}

}  // namespace ovra
