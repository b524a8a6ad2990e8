// FakeAudioHost: an audio loopback facility for tests. The device (or none), its configuration and
// the failures of each step are set by the test; `on_open` runs as each opening of the device starts
// (on the opener's thread: a test may hold it there, as a sound server that does not answer would).
// The stream built last keeps its callbacks so that the test can deliver samples or raise a stream
// error (deliver() and fail_stream(), as the device's thread would), and knows whether it was
// destroyed.
#pragma once

#include "platform/audio_loopback.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace ovra {

struct FakeAudioScript {
    std::atomic<bool> has_device{true};
    std::string name = "Fake Output";
    std::optional<std::string> config_error, build_error, play_error;
    AudioConfig config{48000, 2, SampleFormat::I16};
    std::function<void()> on_open;
    // Filled in by the fake:
    std::atomic<int> opens{0};
    std::optional<SampleCallback> callback;
    StreamErrorCallback on_error;
    std::atomic<bool> playing{false};
    std::atomic<bool> stream_destroyed{false};
    std::mutex m;  // over callback and on_error

    // False when no stream is there to take them.
    bool deliver(std::span<const std::int16_t> samples) {
        std::lock_guard lock(m);
        auto* i16 = callback ? std::get_if<I16SampleCallback>(&*callback) : nullptr;
        if (!i16) return false;
        (*i16)(samples);
        return true;
    }
    void fail_stream(const std::string& error) {
        std::lock_guard lock(m);
        if (on_error) on_error(error);
    }
};

class FakeAudioHost final : public AudioHost {
public:
    explicit FakeAudioHost(std::shared_ptr<FakeAudioScript> script) : script_(std::move(script)) {}

    std::unique_ptr<AudioDevice> default_output_device() override {
        ++script_->opens;
        if (script_->on_open) script_->on_open();
        if (!script_->has_device) return nullptr;
        return std::make_unique<Device>(script_);
    }

private:
    struct Stream final : AudioStream {
        explicit Stream(std::shared_ptr<FakeAudioScript> s) : s_(std::move(s)) {}
        ~Stream() override {
            std::lock_guard lock(s_->m);
            s_->stream_destroyed = true;
            s_->callback.reset();  // releases the queue's sending end like a real stream
        }
        TextResult<> play() override {
            if (s_->play_error) return std::unexpected(*s_->play_error);
            s_->playing = true;
            return {};
        }
        std::shared_ptr<FakeAudioScript> s_;
    };
    struct Device final : AudioDevice {
        explicit Device(std::shared_ptr<FakeAudioScript> s) : s_(std::move(s)) {}
        TextResult<std::string> name() override { return s_->name; }
        TextResult<AudioConfig> default_output_config() override {
            if (s_->config_error) return std::unexpected(*s_->config_error);
            return s_->config;
        }
        TextResult<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioConfig&, SampleCallback cb,
                                                                        StreamErrorCallback err) override {
            if (s_->build_error) return std::unexpected(*s_->build_error);
            std::lock_guard lock(s_->m);
            s_->callback = std::move(cb);
            s_->on_error = std::move(err);
            s_->stream_destroyed = false;
            return std::unique_ptr<AudioStream>(std::make_unique<Stream>(s_));
        }
        std::shared_ptr<FakeAudioScript> s_;
    };
    std::shared_ptr<FakeAudioScript> script_;
};

}  // namespace ovra
