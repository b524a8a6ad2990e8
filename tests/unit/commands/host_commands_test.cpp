// The host commands that need no session, called through invoke_handler as the page calls them, with
// fakes at the platform seams.
#include "commands/host_facilities.hpp"
#include "commands/invoke_handler.hpp"
#include "host_info/host_info.hpp"
#include "platform/fake/fake_clipboard_port.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_display_driver.hpp"
#include "platform/fake/fake_lock_probe.hpp"
#include "platform/fake/fake_network_adapters.hpp"
#include "support/fake_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

namespace ovra::commands {
namespace {

using nlohmann::json;

// The fakes are shared between this fixture and the installed facilities, so a test can change a
// fake's behaviour after the constructor has run and read back what reached it.
class HostCommandsTest : public ::testing::Test {
protected:
    HostCommandsTest() {
        // Filled before the health cache is built on the same fake, so the cache finds these lists
        // whenever it reads them. The sixteen-byte address on eth0 stands behind the has_ipv6
        // answer.
        adapters->address_list = {{"eth0", true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, true}};
        // "lo" comes first with an all-zero address, yet get_local_mac_address must answer that of
        // eth0: the first entry is not simply taken.
        adapters->link_list = {{"lo", {0, 0, 0, 0, 0, 0}}, {"eth0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}}};
        probe->locked = true;
        HostFacilities f;
        f.credentials = store;
        f.display_driver = driver;
        f.adapters = adapters;
        f.network_health = std::make_shared<NetworkHealthCache>(*adapters);
        f.lock_probe = probe;
        // A path that does not exist, so the tests do not open a real input device on the machine
        // they run on.
        f.hid_device = "/nonexistent/ovra-uhid";
        f.clipboard = clipboard;
        install_host_facilities(std::move(f));
    }

    // The promise is shared with the callback, so it outlives this call if the wait gives up after
    // 10 s. The throw then fails the test instead of leaving it blocked.
    Answer call(std::string name, json args = json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(invoke_handler(app, {name, std::move(args), [promise](Answer a) { promise->set_value(a); }}));
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("hung");
        return answer.get();
    }
    // Windows are asked about through `on_gui`, not directly from the test thread. Capturing
    // `this` is fine because `get` holds this function until the task is done.
    bool mask_exists() {
        return asio::co_spawn(app.runtime().executor(),
                              on_gui(app, [this] { return app.has_window("privacy-mask"); }), asio::use_future)
            .get();
    }

    // The fakes are declared before `app`, so they are destroyed after it.
    std::shared_ptr<platform::FakeCredentialStore> store = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<platform::FakeDisplayDriver> driver = std::make_shared<platform::FakeDisplayDriver>();
    std::shared_ptr<platform::FakeNetworkAdapters> adapters = std::make_shared<platform::FakeNetworkAdapters>();
    std::shared_ptr<platform::FakeLockProbe> probe = std::make_shared<platform::FakeLockProbe>();
    std::shared_ptr<platform::FakeClipboardPort> clipboard = std::make_shared<platform::FakeClipboardPort>();
    test::FakeApp app;
};

Answer ok(json v) { return resolve_with(v); }
Answer no(std::string_view text) { return reject_with_text(text); }

TEST_F(HostCommandsTest, AnswersInOrder) {
    // `args` is null both for `nullptr` and for `{}`, as a default json is null; commands without
    // arguments must accept that.
    struct Step {
        std::string name;
        json args;
        Answer want;
    };
    // The order matters, because steps build on what earlier ones stored. "pw 1" matches only
    // between its set and its delete, and not with a space added at the end; the second delete
    // finds nothing and fails. The clipboard text comes back with its \r\n unchanged. The
    // simulation without isRelay is refused, and the full one then shows in the connection status
    // as Relay, 300 ms and 6000 kbps. Its loss rate is expected as double(0.1f), since 0.1 passed
    // through a float is no longer equal to the double 0.1.
    const std::vector<Step> steps = {
        {"get_build_info", nullptr, ok(build_info())},
        {"open_login_items_settings", {}, no("僅支援 macOS")},
        {"wake_display", {}, ok(nullptr)},
        {"check_macos_permissions", nullptr, Answer{true, "true"}},
        {"get_app_product_name", {}, ok("ovra_Client")},
        {"get_local_mac_address", {}, ok("0A:1B:2C:3D:4E:5F")},
        {"check_network_health", {}, ok({{"has_ipv6", true}, {"has_tailscale", false}})},
        {"check_host_screen_locked", {},
         ok({{"locked", true}, {"platform", "windows"}, {"supportsPasswordInjection", false}})},
        {"wake_device", {{"mac", "MAC 00:11:22:33:44:55"}}, no("無效的 MAC 地址長度")},
        {"run_connection_diagnostic", {},
         ok({{"nat_type", "nat_type_cone"}, {"stun_dns_resolved", true}, {"suggested_action", "action_none"}})},
        // password
        {"verify_static_password", {{"password", "pw 1"}}, ok(false)},
        {"check_has_static_password", {}, ok(false)},
        {"set_static_password", {{"password", ""}}, no("Password cannot be empty")},
        {"set_static_password", {{"password", "pw 1"}}, ok(nullptr)},
        {"verify_static_password", {{"password", "pw 1 "}}, ok(false)},
        {"verify_static_password", {{"password", "pw 1"}}, ok(true)},
        {"check_has_static_password", {}, ok(true)},
        {"delete_static_password", {}, ok(nullptr)},
        {"delete_static_password", {}, no("安全儲存錯誤: 從安全區刪除機密資訊失敗: not found")},
        // virtual monitors
        {"plug_virtual_monitor", {{"index", 0}, {"width", 0}, {"height", 0}, {"refreshRate", 0}},
         ok("plug_success|0|0|0|0")},
        {"unplug_virtual_monitor", {{"index", 4294967295u}}, ok("unplug_success|4294967295")},
        // clipboard
        {"read_clipboard", {}, no("no text on the clipboard")},
        {"write_clipboard", {{"text", 5}},
         no("invalid args `text` for command `write_clipboard`: invalid type: integer `5`, expected a string")},
        {"write_clipboard", {{"text", "héllo\r\n第二行"}}, ok(nullptr)},
        {"read_clipboard", {}, ok("héllo\r\n第二行")},
        // link statistics
        {"get_connection_status", {},
         ok({{"bitrate_limit_kbps", 12000}, {"color_format", "color_yuv420"}, {"connection_type", "P2PDirect"},
             {"file_transfer_enabled", false}, {"packet_loss_rate", 0.0}, {"rtt_ms", 10}, {"target_fps", 30}})},
        {"trigger_network_simulation", {{"rttMs", 300}, {"lossRate", 0.1}},
         no("invalid args `isRelay` for command `trigger_network_simulation`: command trigger_network_simulation "
            "missing required key isRelay")},
        {"trigger_network_simulation", {{"rttMs", 300}, {"lossRate", 0.1}, {"isRelay", true}}, ok("ok")},
        {"get_connection_status", {},
         ok({{"bitrate_limit_kbps", 6000}, {"color_format", "color_yuv420"}, {"connection_type", "Relay"},
             {"file_transfer_enabled", false}, {"packet_loss_rate", double(0.1f)}, {"rtt_ms", 300}, {"target_fps", 30}})},
    };
    // EXPECT lets the remaining steps run after a mismatch, so one failed step can make later ones
    // that rely on its state fail too. Look at the first one reported.
    for (const auto& s : steps) EXPECT_EQ(call(s.name, s.args), s.want) << s.name << " " << s.args.dump();
}

TEST_F(HostCommandsTest, DriverAbsentAnswersTheOpenFailures) {
    // The driver cannot be opened. Plugging and unplugging fail with different texts: the one for
    // plugging also asks the user to check the driver's installation.
    driver->outcome = platform::DriverOutcome::OpenFailed;
    EXPECT_EQ(call("plug_virtual_monitor", {{"index", 1}, {"width", 2}, {"height", 3}, {"refreshRate", 4}}),
              no("系統層級錯誤: 無法連接虛擬顯示卡驅動。請確認 IDD 驅動是否已安裝且正常運作。"));
    EXPECT_EQ(call("unplug_virtual_monitor", {{"index", 1}}), no("系統層級錯誤: 無法連接虛擬顯示卡驅動"));
    // A refresh rate of 59.5 is refused, not rounded, while the arguments are read.
    EXPECT_EQ(call("plug_virtual_monitor", {{"index", 1}, {"width", 2}, {"height", 3}, {"refreshRate", 59.5}}),
              no("invalid args `refreshRate` for command `plug_virtual_monitor`: invalid type: floating point "
                 "`59.5`, expected u32"));
    // The two requests are the failed plug and unplug: the fake records a request even when its
    // outcome is a failure.
    EXPECT_EQ(driver->requests().size(), 2u);  // the bad argument never reached the driver
}

TEST_F(HostCommandsTest, PrivacyModeOpensOneMaskAndClosesIt) {
    driver->outcome = platform::DriverOutcome::OpenFailed;  // no driver installed: the mask still works
    EXPECT_EQ(call("toggle_privacy_mode", {{"enable", true}}), ok("privacy_mode_enabled"));
    EXPECT_TRUE(mask_exists());
    // Enabling again is not an error. The single disable that follows must leave no mask, so the
    // repeat may not open a second one that stays behind.
    EXPECT_EQ(call("toggle_privacy_mode", {{"enable", true}}), ok("privacy_mode_enabled"));
    EXPECT_EQ(call("toggle_privacy_mode", {{"enable", false}}), ok("privacy_mode_disabled"));
    EXPECT_FALSE(mask_exists());
    // Disabling with no mask open answers the same as a real close.
    EXPECT_EQ(call("toggle_privacy_mode", {{"enable", false}}), ok("privacy_mode_disabled"));
    // The integer 1 is not taken as true; `enable` must be a JSON boolean.
    EXPECT_EQ(call("toggle_privacy_mode", {{"enable", 1}}),
              no("invalid args `enable` for command `toggle_privacy_mode`: invalid type: integer `1`, expected a "
                 "boolean"));
    auto reqs = driver->requests();
    // Four valid toggles make four requests, and the refused one adds none. ASSERT, because the
    // lines below index into the list.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].code, 0x222004u);
    EXPECT_EQ(reqs[1].code, 0x222004u);
    // Both disables send this code, as both enables sent the other one: a toggle reaches the
    // driver even when the mask is already in the wanted state.
    EXPECT_EQ(reqs[2].code, 0x222008u);
    EXPECT_EQ(reqs[3].code, 0x222008u);
}

}  // namespace
}  // namespace ovra::commands
