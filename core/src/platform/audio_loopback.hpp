// Audio loopback: captures what the machine plays (the default output device), not a microphone.
// - AudioHost::default_output_device(): the default output device, or null when there is none (also
//   when no sound server answers).
// - AudioDevice: its name, its native configuration, and a capture stream of it at that
//   configuration delivering interleaved 16-bit or 32-bit float samples on the facility's own thread.
// - AudioStream: play() starts delivery; destroying the stream stops it and releases the callbacks.
// Every failure carries the facility's text.
#pragma once

#include "engine/core_error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace ovra {

enum class SampleFormat { I16, F32, Other };

struct AudioConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

using I16SampleCallback = std::function<void(std::span<const std::int16_t>)>;
using F32SampleCallback = std::function<void(std::span<const float>)>;
using SampleCallback = std::variant<I16SampleCallback, F32SampleCallback>;
using StreamErrorCallback = std::function<void(const std::string&)>;

class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual TextResult<> play() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual TextResult<std::string> name() = 0;
    virtual TextResult<AudioConfig> default_output_config() = 0;
    // The callback's type chooses the sample format (16-bit or float) the stream delivers.
    virtual TextResult<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioConfig& config,
                                                                            SampleCallback on_samples,
                                                                            StreamErrorCallback on_error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
};

// The platform's audio host (the PulseAudio client API on Linux; PipeWire's pulse server also
// serves it).
std::shared_ptr<AudioHost> default_audio_host();

}  // namespace ovra
