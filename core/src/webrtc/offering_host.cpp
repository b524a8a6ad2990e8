#include "webrtc/offering_host.hpp"

#include "input/input_handlers.hpp"
#include "webrtc/connection_state_rules.hpp"

namespace ovra {

Task<TextResult<std::string>> create_host_offer(App& app, std::optional<std::vector<TurnServerConfig>> turn_servers,
                                                PeerConnectionFactory make_peer_connection) {
    auto made = co_await make_peer_connection(build_ice_servers(std::move(turn_servers)));
    if (!made) co_return std::unexpected(made.error().display());
    std::shared_ptr<PeerConnection> pc = std::move(*made);
    // Whatever happens, nothing keeps the connection: it is closed once the call is answered.
    struct CloseLater {
        App& app;
        std::shared_ptr<PeerConnection> pc;
        ~CloseLater() { app.runtime().spawn(close_peer_connection_task(std::move(pc))); }
    } close_later{app, pc};

    auto input = std::make_shared<InputSession>();
    auto control = pc->create_data_channel("input-control", DataChannelOptions{true, std::nullopt, std::nullopt});
    if (!control) co_return std::unexpected(CoreError::network("無法建立輸入控制通道: " + control.error()).display());
    auto control_lane = new_input_lane(input);
    (*control)->set_message_handler([cell = new_replay_cell(), control_lane](std::vector<std::uint8_t> bytes) {
        return core_on_input_control_message(std::move(bytes), cell, control_lane);
    });
    (*control)->set_close_handler([control_lane] { return core_on_input_control_close(control_lane); });

    auto unreliable = pc->create_data_channel("input-unreliable", DataChannelOptions{false, std::nullopt, std::uint16_t(0)});
    if (!unreliable) co_return std::unexpected(CoreError::network("無法建立非可靠輸入通道: " + unreliable.error()).display());
    (*unreliable)->set_message_handler([cell = new_replay_cell(), lane = new_input_lane(input)](std::vector<std::uint8_t> bytes) {
        return core_on_input_unreliable_message(std::move(bytes), cell, lane);
    });

    auto offer = co_await pc->create_offer();
    if (!offer) co_return std::unexpected("err_create_offer|" + offer.error());
    if (auto applied = co_await pc->set_local_description(*offer); !applied)
        co_return std::unexpected("err_set_local_description|" + applied.error());
    co_return std::move(offer->sdp);
}

}  // namespace ovra
