// Fuzz target of the input road a viewer controls: packet parsing, the replay rule and the records
// built for injection (into a fake sink), under every capture region and virtual screen the input
// picks. The libFuzzer entry point; fuzz_driver.cpp runs it without libFuzzer.
#include "input/input_injection.hpp"
#include "input/input_packet.hpp"
#include "media/capture_region.hpp"
#include "platform/fake/fake_input_sink.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

std::int32_t i32_at(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The last 17 bytes of a long input choose the layout (they are also part of the packet).
void choose_layout(const std::uint8_t* data, std::size_t size, ovra::platform::FakeInputSink& sink) {
    using ovra::capture_region;
    if (size < 17 || (data[size - 17] & 3) == 0) {
        capture_region().store({});
        sink.screen = {0, 0, 1920, 1080};
        return;
    }
    const std::uint8_t* p = data + size - 16;
    if ((data[size - 17] & 3) == 1) {
        capture_region().store({1920, 56, 1280, 1024});
        sink.screen = {0, 0, 3200, 1080};
    } else {
        capture_region().store({i32_at(p), i32_at(p + 4), static_cast<std::uint32_t>(i32_at(p + 8)),
                                static_cast<std::uint32_t>(i32_at(p + 12))});
        sink.screen = {i32_at(p + 8), i32_at(p), i32_at(p + 4), i32_at(p + 12)};
    }
    sink.refuse = (data[size - 17] & 4) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ovra::platform::FakeInputSink sink;
    choose_layout(data, size, sink);
    auto packet = ovra::parse_secure_input_packet({data, size});
    if (packet) {
        const std::uint32_t last = size >= 4 ? static_cast<std::uint32_t>(data[size - 1] * 16843009u) : 0;
        (void)ovra::check_replay(*packet, last);
        (void)ovra::simulate_input_event(sink, packet->event);
        if (!ovra::simulate_input_event(sink, ovra::input::ResetState{})) __builtin_trap();  // never fails
    }
    (void)ovra::parse_input_event({data, size});
    (void)sink.take_calls();
    return 0;
}
