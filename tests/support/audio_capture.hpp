// Sound capture as a session starts it, for the audio tests against a fake or a real sound server: a
// track that keeps the samples written to it, the Opus streamer on it, and start_audio_capture on an
// engine thread of the capture's own with the opening on a blocking thread of its own. What the
// capture prints on standard output and error is collected from start() to stop().
#pragma once

#include "media/audio_streamer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovra::test {

// The session's "audio" track; read from any thread.
class SampleTrack final : public TrackWriter {
public:
    Task<TextResult<>> write_sample(MediaSample s) override {
        std::lock_guard lock(m_);
        samples_.push_back(std::move(s));
        co_return TextResult<>{};
    }
    std::vector<MediaSample> samples() const {
        std::lock_guard lock(m_);
        return samples_;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return samples_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<MediaSample> samples_;
};

struct Printed {
    std::string out, err;
};

class AudioCapture {
public:
    AudioCapture() : streamer_(AudioStreamer::create(track)) {}
    ~AudioCapture() {
        if (started_) (void)stop();
    }
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // False when the Opus encoder could not be made (nothing else works then).
    bool ready() const { return streamer_.has_value(); }

    // Starts capture from `host` and returns once it runs or has failed; the writer keeps running
    // on the engine thread until stop().
    void start(std::shared_ptr<AudioHost> host) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        started_ = true;
        asio::co_spawn(engine_, start_audio_capture(*streamer_, std::move(host), blocking_.get_executor(), nullptr, running),
                       asio::use_future)
            .get();
    }

    // The session ends: the writer, and an opening still under way, are waited for; what was printed.
    Printed stop() {
        running->store(false);
        engine_.join();
        blocking_.join();
        started_ = false;
        Printed p;
        p.out = testing::internal::GetCapturedStdout();
        p.err = testing::internal::GetCapturedStderr();
        return p;
    }

    const std::shared_ptr<SampleTrack> track = std::make_shared<SampleTrack>();
    const std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);

private:
    TextResult<AudioStreamer> streamer_;
    asio::thread_pool engine_{1}, blocking_{1};
    bool started_ = false;
};

}  // namespace ovra::test
