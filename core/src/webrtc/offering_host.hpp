// The offering host: a connection carrying only the two input channels ("input-control", ordered and
// reliable; "input-unreliable", unordered without retransmissions), each message handler with a
// replay cell of its own. Resolves with the offer SDP as soon as it is applied locally; nothing of the
// active session is touched and nothing is kept: the connection is closed in the background once the
// offer is out (nothing could ever complete it).
// Rejections: the factory's CoreError text; "網路連線錯誤: 無法建立輸入控制通道: …" /
// "網路連線錯誤: 無法建立非可靠輸入通道: …"; "err_create_offer|…"; "err_set_local_description|…".
#pragma once

#include "engine/turn_server_config.hpp"
#include "ui/app.hpp"
#include "webrtc/webrtc_api.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ovra {

Task<TextResult<std::string>> create_host_offer(App& app, std::optional<std::vector<TurnServerConfig>> turn_servers,
                                                PeerConnectionFactory make_peer_connection);

}  // namespace ovra
