// ICE servers of a host peer connection: the built-in STUN entry first, then the user's TURN servers,
// or the built-in TURN relay when the user gave none.
// - The built-in entries come from settings: OVRA_STUN_URLS (comma separated; empty: no STUN
//   server at all), OVRA_TURN_URL and OVRA_TURN_ACCOUNT (user name and credential of the relay),
//   each read from the environment, else the build's default.
// - check_ice_servers applies the W3C rules for a configuration (a URL that does not parse, a
//   turn/turns URL without user name or credential) before anything is handed to the stack.
#pragma once

#include "engine/core_error.hpp"
#include "engine/turn_server_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

enum class IceCredentialType { Unset, Password, Oauth };

// W3C RTCIceServer.
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    IceCredentialType credential_type = IceCredentialType::Unset;
    friend bool operator==(const IceServer&, const IceServer&) = default;
};

IceServer builtin_stun_server();
IceServer builtin_turn_server();

IceServer turn_config_to_ice_server(TurnServerConfig config);

// The user's servers converted in order, or the built-in TURN relay alone when none was given.
std::vector<IceServer> build_ice_servers(std::optional<std::vector<TurnServerConfig>> servers);

// One ICE server URL (RFC 7064 / 7065): scheme, host, port (0 when not given), transport query.
struct IceUrl {
    enum class Scheme { Stun, Stuns, Turn, Turns } scheme = Scheme::Stun;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> transport;  // "udp" or "tcp" (turn and turns only)
    bool is_turn() const noexcept { return scheme == Scheme::Turn || scheme == Scheme::Turns; }
};

TextResult<IceUrl> parse_ice_url(std::string_view url);

// Fails with the first problem of the list ("turn server credentials required", ...).
TextResult<> check_ice_servers(const std::vector<IceServer>& servers);

// The list as the stack takes it: at most one STUN server ("stun://host:port", the first STUN URL
// of the list) and every TURN URL with its credentials ("turn://user:pass@host:port?transport=tcp",
// user and password percent-encoded). Expects a checked list.
struct StackIceConfig {
    std::optional<std::string> stun_server;
    std::vector<std::string> turn_servers;
};
StackIceConfig stack_ice_config(const std::vector<IceServer>& servers);

// The addresses from OVRA_ICE_LOCAL_ADDRESSES (comma separated) that candidates are gathered on;
// empty: every interface but loopback.
std::vector<std::string> ice_local_addresses();

}  // namespace ovra
