#include "input/input_handlers.hpp"

#include "input/input_injector.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace ovra {
namespace {

struct RoadLines {
    const char* parse_failed;   // followed by the error's debug form
    const char* rejected;       // followed by the error's display text
    const char* inject_failed;  // followed by the error's display text
};

constexpr RoadLines kControlLines{"[input-control] deserialize failed: ", "[security input-control] packet rejected: ",
                                  "[input-control] simulate failed: "};
constexpr RoadLines kUnreliableLines{"[input-unreliable] deserialize failed: ",
                                     "[security input-unreliable] packet rejected: ",
                                     "[input-unreliable] simulate failed: "};
constexpr RoadLines kRemoteInputLines{"[input] 反序列化失敗: ", "[security] 封包遭拒（重放防護）: ", nullptr};

// One whole line in one write, so that lines of concurrent channels never mix.
void write_line(FILE* stream, const char* prefix, const std::string& text) {
    std::string line = prefix;
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// Parse, replay check and store; the packet to inject, or nothing when it was dropped.
std::optional<SecureInputPacket> accept_packet(const std::vector<std::uint8_t>& bytes, ReplayCell& cell,
                                        const RoadLines& lines) {
    auto packet = parse_secure_input_packet(bytes);
    if (!packet) {
        write_line(stderr, lines.parse_failed, packet.error().debug());
        return std::nullopt;
    }
    if (auto ok = check_replay(*packet, cell.load()); !ok) {
        write_line(stderr, lines.rejected, ok.error().display());
        return std::nullopt;
    }
    cell.exchange(packet->sequence);
    return std::move(*packet);
}

Task<void> handle_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell, const RoadLines& lines) {
    auto packet = accept_packet(bytes, *cell, lines);
    bytes = {};
    if (!packet) co_return;
    auto r = co_await input_injector().inject(std::move(packet->event));
    if (!r) write_line(stderr, lines.inject_failed, r.error().display());
}

Task<void> reset_on_close() {
    std::fputs("[input-control] DataChannel closed, resetting input state to prevent stuck keys.\n", stdout);
    std::fflush(stdout);
    co_await release_held_input();
}

}  // namespace

Task<void> on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell) {
    return handle_message(std::move(bytes), std::move(cell), kControlLines);
}

Task<void> on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell) {
    return handle_message(std::move(bytes), std::move(cell), kUnreliableLines);
}

Task<void> core_on_input_control_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell) {
    return handle_message(std::move(bytes), std::move(cell), kControlLines);
}

Task<void> core_on_input_unreliable_message(std::vector<std::uint8_t> bytes, ReplayCellPtr cell) {
    return handle_message(std::move(bytes), std::move(cell), kUnreliableLines);
}

Task<void> on_input_control_close() { return reset_on_close(); }

Task<void> core_on_input_control_close() { return reset_on_close(); }

Task<void> release_held_input() { (void)co_await input_injector().inject(input::ResetState{}); }

ReplayCell& remote_input_replay_cell() {
    static ReplayCell cell{0};
    return cell;
}

Task<TextResult<void>> handle_remote_input(std::vector<std::uint8_t> data) {
    auto packet = accept_packet(data, remote_input_replay_cell(), kRemoteInputLines);
    data = {};
    if (!packet) co_return TextResult<void>{};
    auto r = co_await input_injector().inject(std::move(packet->event));
    if (!r) co_return std::unexpected(r.error().display());
    co_return TextResult<void>{};
}

}  // namespace ovra
