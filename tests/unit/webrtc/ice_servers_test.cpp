#include "webrtc/ice_servers.hpp"
#include "webrtc/webrtc_api.hpp"
#include "engine/runtime.hpp"

#include "unit/webrtc/session_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ovra {
namespace {

using test::ScopedEnv;

TEST(IceServers, NoUserServerMeansTheBuiltInRelayAlone) {
    ScopedEnv url("OVRA_TURN_URL", "turn:relay.example:80");
    ScopedEnv account("OVRA_TURN_ACCOUNT", "quietharborlamps");
    const std::vector<IceServer> relay = {
        {{"turn:relay.example:80"}, "quietharborlamps", "quietharborlamps", IceCredentialType::Password}};
    EXPECT_EQ(build_ice_servers(std::nullopt), relay);
    EXPECT_EQ(build_ice_servers(std::vector<TurnServerConfig>{}), relay);

    const std::vector<TurnServerConfig> user = {{std::string("turn:mine:3478"), "u", "p"}};
    const std::vector<IceServer> converted = {{{"turn:mine:3478"}, "u", "p", IceCredentialType::Password}};
    EXPECT_EQ(build_ice_servers(user), converted);
}

TEST(IceServers, ConversionOfOneUserServer) {
    struct Case {
        TurnServerConfig in;
        IceServer out;
    } cases[] = {
        {{std::string("turn:a"), std::nullopt, std::nullopt}, {{"turn:a"}, "", "", IceCredentialType::Password}},
        {{std::vector<std::string>{}, "u", std::nullopt}, {{}, "u", "", IceCredentialType::Password}},
        {{std::vector<std::string>{"stun:s:1", "turn:t"}, "u", "c"},
         {{"stun:s:1", "turn:t"}, "u", "c", IceCredentialType::Password}},
    };
    for (auto& c : cases) EXPECT_EQ(turn_config_to_ice_server(c.in), c.out);
}

TEST(IceServers, BuiltInStunComesFromTheSettingAndEmptyMeansNone) {
    {
        ScopedEnv stun("OVRA_STUN_URLS", "");
        EXPECT_TRUE(builtin_stun_server().urls.empty());
        EXPECT_FALSE(stack_ice_config({builtin_stun_server()}).stun_server);
    }
    ScopedEnv stun("OVRA_STUN_URLS", "stun:one.example:19302, stun:two.example:19302,stun:three.example:3478");
    const auto s = builtin_stun_server();
    EXPECT_EQ(s.urls, (std::vector<std::string>{"stun:one.example:19302", "stun:two.example:19302", "stun:three.example:3478"}));
    EXPECT_EQ(s.credential_type, IceCredentialType::Unset);
    EXPECT_EQ(stack_ice_config({s}).stun_server, "stun://one.example:19302");
}

TEST(IceServers, ConfigurationChecks) {
    struct Case {
        IceServer server;
        std::string error;  // empty: accepted
    } cases[] = {
        {{{"turn:t:3478"}, "u", "", IceCredentialType::Password}, "turn server credentials required"},
        {{{"turns:t:5349?transport=tcp"}, "", "c", IceCredentialType::Password}, "turn server credentials required"},
        {{{"turn:t:3478?transport=udp"}, "u", "c", IceCredentialType::Password}, ""},
        {{{"stun:s:19302", "stun:[::1]:3478", "stun:host"}, "", "", IceCredentialType::Password}, ""},
        {{{}, "", "", IceCredentialType::Password}, ""},
        {{{"stun:s:19302?transport=udp"}, "", "", IceCredentialType::Unset}, "invalid ICE server URL \"stun:s:19302?transport=udp\""},
        {{{"stun:s:99999"}, "", "", IceCredentialType::Unset}, "invalid ICE server URL \"stun:s:99999\""},
        {{{"stun:"}, "", "", IceCredentialType::Unset}, "invalid ICE server URL \"stun:\""},
        {{{"turn:bad host:1"}, "u", "c", IceCredentialType::Password}, "invalid ICE server URL \"turn:bad host:1\""},
        {{{"http://x"}, "", "", IceCredentialType::Unset}, "unsupported ICE server URL scheme \"http\""},
    };
    for (auto& c : cases) {
        auto r = check_ice_servers({c.server});
        EXPECT_EQ(r ? "" : r.error(), c.error) << c.server.urls.front();
    }
}

TEST(IceServers, TurnUrlsCarryTheirCredentialsPercentEncoded) {
    const std::vector<IceServer> list = {
        {{"stun:first:3478", "stun:second:3478"}, "", "", IceCredentialType::Unset},
        {{"turn:relay", "turns:relay:443?transport=tcp", "stun:third"}, "us@r", "p:w/d", IceCredentialType::Password},
    };
    const auto c = stack_ice_config(list);
    EXPECT_EQ(c.stun_server, "stun://first:3478");
    EXPECT_EQ(c.turn_servers, (std::vector<std::string>{"turn://us%40r:p%3Aw%2Fd@relay:3478",
                                                         "turns://us%40r:p%3Aw%2Fd@relay:443?transport=tcp"}));
}

TEST(IceServers, TheFactoryRefusesATurnServerWithoutCredentialBeforeMakingAnything) {
    Runtime runtime(2, 2);
    auto r = test::run_task([&] {
        return build_webrtc_api(runtime, {{{"turn:relay:3478"}, "u", "", IceCredentialType::Password}});
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "網路連線錯誤: 建立 PeerConnection 失敗: turn server credentials required");
}

}  // namespace
}  // namespace ovra
