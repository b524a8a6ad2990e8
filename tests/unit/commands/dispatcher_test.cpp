/*
 * Exercises the command table and the handler that runs commands from it. A call carries a name,
 * arguments as JSON or unread text, and a callback. An unknown name makes the handler return false
 * without using the callback; otherwise the answer arrives through it, for most commands from
 * another thread. Argument errors are answered before a body runs, and input packets must keep
 * their call order in spite of the threads. The tests wait on futures that the callbacks fulfil.
 */
#include "commands/command_table.hpp"
#include "commands/invoke_handler.hpp"
#include "input/input_handlers.hpp"
#include "input/input_injection.hpp"
#include "input/input_injector.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "support/fake_app.hpp"
#include "support/packet_bytes.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace ovra::commands {
namespace {

using nlohmann::json;

// Calls invoke_handler and waits for the answer (nullopt when the name was not handled).
std::optional<Answer> call(App& app, std::string name, decltype(Call::args) args) {
    // Shared ownership keeps the promise alive inside the callback even if the wait below gives up
    // first, and makes the callback copyable, which a promise held directly would not be.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    const bool handled = invoke_handler(app, {std::move(name), std::move(args), [promise](Answer a) {
                                                  promise->set_value(std::move(a));
                                              }});
    // An unhandled call gets no answer, so waiting for one would run into the timeout.
    if (!handled) return std::nullopt;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("no answer");
    return answer.get();
}

TEST(CommandTable, HasEveryCommandEachFoundByItsExactName) {
    const std::set<std::string_view> expected = {
        "get_build_info", "open_login_items_settings", "set_static_password", "verify_static_password",
        "check_has_static_password", "delete_static_password", "toggle_privacy_mode", "plug_virtual_monitor",
        "unplug_virtual_monitor", "check_network_health", "run_connection_diagnostic", "trigger_network_simulation",
        "check_host_screen_locked", "read_clipboard", "write_clipboard", "wake_device", "wake_display",
        "get_app_product_name", "get_local_mac_address", "start_native_signaling", "send_custom_signaling_message",
        "update_native_pin", "handle_remote_offer_as_host", "generate_local_sdp_offer", "add_ice_candidate_to_native",
        "disconnect_active_webrtc_session", "get_connection_status", "handle_remote_input", "check_macos_permissions",
        "has_active_file_transfer_channel", "cancel_active_file_transfer", "pick_transfer_files",
        "send_file_to_client", "send_selected_file_to_client", "save_received_file",
        // The page's file bytes in pieces.
        "open_received_file", "append_received_file", "finish_received_file", "discard_received_file",
        "start_selected_file_send", "send_selected_file_piece", "finish_selected_file_send"};
    std::set<std::string_view> names;
    for (const auto& row : command_table()) {
        names.insert(row.name);
        // Comparing addresses shows that the search yields this very row; a second row with the
        // same name would fail here.
        EXPECT_EQ(find_command(row.name), &row) << row.name;
    }
    EXPECT_EQ(names, expected);
    // The set swallows repeated names, so the sizes are compared too.
    EXPECT_EQ(command_table().size(), expected.size());

    int inline_count = 0;
    // Each bool adds 0 or 1. The count and the two checks below together fix exactly which
    // commands carry an inline body.
    for (const auto& row : command_table()) inline_count += std::holds_alternative<InlineBody>(row.body);
    EXPECT_EQ(inline_count, 2);
    EXPECT_TRUE(std::holds_alternative<InlineBody>(find_command("get_app_product_name")->body));
    EXPECT_TRUE(std::holds_alternative<InlineBody>(find_command("get_local_mac_address")->body));
}

TEST(InvokeHandler, NearMissNamesAreNotHandledAndNeverAnswered) {
    test::FakeApp app;
    // Covers a change of case, a space at either end, a letter missing or added, and the empty
    // name: names are matched without trimming or folding.
    for (std::string name : {"Get_build_info", "get_build_info ", " get_build_info", "get_build_inf", "get_build_infoo",
                             "GET_BUILD_INFO", ""}) {
        bool answered = false;
        EXPECT_FALSE(invoke_handler(app, {name, json::object(), [&](Answer) { answered = true; }})) << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(not_found_text("get_build_inf"), "Command get_build_inf not found");
}

TEST(InvokeHandler, AnswersArgumentErrorsBeforeTheBodyAndBodyRejectionsAsJsonStrings) {
    test::FakeApp app;
    struct Case {
        std::string name;
        json args;
        std::string rejection;
    };
    // Null arguments count as an object without members, so they give the same missing-key text as
    // {}, and a command that needs no arguments accepts both. When several keys are missing, as in
    // the first monitor case, a single one is named.
    const std::vector<Case> cases = {
        {"set_static_password", json::object(),
         "invalid args `password` for command `set_static_password`: command set_static_password missing required key "
         "password"},
        {"set_static_password", nullptr,
         "invalid args `password` for command `set_static_password`: command set_static_password missing required key "
         "password"},
        {"plug_virtual_monitor", {{"refreshRate", 60}},
         "invalid args `index` for command `plug_virtual_monitor`: command plug_virtual_monitor missing required key "
         "index"},
        {"plug_virtual_monitor", {{"index", 1}, {"width", 1}, {"height", 1}, {"refreshRate", -1}},
         "invalid args `refreshRate` for command `plug_virtual_monitor`: invalid value: integer `-1`, expected u32"},
        {"plug_virtual_monitor", {{"index", 1}, {"width", 1}, {"height", 1}, {"refreshRate", 59.5}},
         "invalid args `refreshRate` for command `plug_virtual_monitor`: invalid type: floating point `59.5`, expected "
         "u32"},
        {"handle_remote_input", {{"data", "abc"}},
         "invalid args `data` for command `handle_remote_input`: invalid type: string \"abc\", expected a sequence"},
        // Arguments are read before the body runs; with good arguments the body answers.
        {"open_login_items_settings", json::object(), "僅支援 macOS"},
        {"open_login_items_settings", nullptr, "僅支援 macOS"},
    };
    for (const auto& c : cases) {
        auto answer = call(app, c.name, c.args);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, reject_with_text(c.rejection)) << c.name << " " << c.args.dump();
        // The rejection travels as a JSON string, so it has to parse back to the plain text.
        EXPECT_EQ(json::parse(answer->json), c.rejection);
    }
}

TEST(InvokeHandler, AnArgumentTextThatCannotBeReadRejectsTheCallAndNoBodyRuns) {
    test::FakeApp app;
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    struct Case {
        std::string name;
        decltype(Call::args) args;
        std::string rejection_start;
    };
    const std::vector<Case> cases = {
        {"generate_local_sdp_offer", ArgsText{R"({"turnServers":[{"urls":"turn:x"}],"junk":"\ud800"})"},
         "invalid args `junk` for command `generate_local_sdp_offer`: parse error at line 1, column 50: syntax error "
         "while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"generate_local_sdp_offer", ArgsText{R"({"turnServers":)" + deep + "}"},
         "invalid args `turnServers` for command `generate_local_sdp_offer`: nested more than 128 levels deep"},
        {"wake_display", ArgsText{R"({"\udfff":1})"}, "invalid args for command `wake_display`: parse error"},
        {"get_app_product_name", ArgsText{"{"}, "invalid args for command `get_app_product_name`: parse error"},
        {"wake_display", ArgsTextError{"", "why"}, "invalid args for command `wake_display`: why"},
    };
    for (const auto& c : cases) {
        auto answer = call(app, c.name, c.args);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_FALSE(answer->ok);
        // Compares just the start, since the parser's message goes on with details that are not
        // pinned here.
        EXPECT_TRUE(json::parse(answer->json).get<std::string>().starts_with(c.rejection_start)) << answer->json;
    }
    // A complete surrogate pair is valid, and an argument unknown to the command does not stop it.
    EXPECT_EQ(call(app, "wake_display", ArgsText{R"({"any":["\ud83d\ude00"]})"}), (Answer{true, "null"}));
}

TEST(InvokeHandler, RejectionsQuoteLongValuesAndNamesOnlyByTheirStart) {
    test::FakeApp app;
    const std::string big(8 << 20, 'x');
    auto answer = call(app, "handle_remote_input", ArgsText{R"({"data":")" + big + R"("})"});
    ASSERT_TRUE(answer);
    // Of the 8 MiB value 64 characters are quoted, so a huge argument does not come back as a huge
    // answer.
    EXPECT_EQ(json::parse(answer->json),
              "invalid args `data` for command `handle_remote_input`: invalid type: string \"" + std::string(64, 'x') +
                  "…\", expected a sequence");
    EXPECT_EQ(not_found_text(big), "Command " + std::string(64, 'x') + "… not found");
}

TEST(InvokeHandler, EachCallRunsInItsOwnTaskOffTheCallingThread) {
    test::FakeApp app;
    std::vector<std::future<std::thread::id>> threads;
    for (int i = 0; i < 20; ++i) {
        auto p = std::make_shared<std::promise<std::thread::id>>();
        threads.push_back(p->get_future());
        ASSERT_TRUE(invoke_handler(app, {"wake_display", json::object(), [p](Answer a) {
                                             EXPECT_EQ(a, (Answer{true, "null"}));
                                             // Taken inside the callback, so it names the thread
                                             // that delivers the answer. The test asks that this
                                             // is not the caller's thread, not that the 20 calls
                                             // use different ones.
                                             p->set_value(std::this_thread::get_id());
                                         }}));
    }
    for (auto& f : threads) EXPECT_NE(f.get(), std::this_thread::get_id());
}

// The page hands each input packet of an offline pairing on as it arrives, without waiting for the
// answer to the one before: the host injects them in the order of the calls and drops none as
// replayed, though the calls run on several threads, a long text takes longer to read, and calls
// wait for room behind the texts.
TEST(InvokeHandler, PairingRoadPacketsAreInjectedInTheOrderOfTheCalls) {
    test::FakeApp app;
    auto sink = std::make_shared<platform::FakeInputSink>();
    sink->call_time = std::chrono::microseconds(20);  // the lane fills behind the texts and callers wait for room
    install_input_sink(sink);
    // The replay mark is shared by the whole process. A value left by an earlier test would make
    // packets numbered from 1 look like replays, and they would be dropped.
    remote_input_replay_cell().store(0);
    std::vector<std::future<Answer>> answers;
    // Hands over one packet as argument text and returns without waiting for its answer, keeping
    // the future for later. This lets packets pile up as they do when they come from the page.
    auto send = [&](std::vector<std::uint8_t> packet) {
        auto p = std::make_shared<std::promise<Answer>>();
        answers.push_back(p->get_future());
        ASSERT_TRUE(invoke_handler(app, {"handle_remote_input", ArgsText{json{{"data", packet}}.dump()},
                                         [p](Answer a) { p->set_value(std::move(a)); }}));
    };
    // Raised before each use, so the numbers run from 1 without gaps. A round is one text and 52
    // key packets, which makes 20 * 53 = 1060 packets.
    std::uint32_t seq = 0;
    std::vector<platform::KeyboardRecord> expected;
    for (int round = 0; round < 20; ++round) {
        send(test::text(++seq, std::string(400, 'p')));
        for (std::uint16_t vk = 'A'; vk <= 'Z'; ++vk) {
            send(test::key(++seq, true, vk));
            send(test::key(++seq, false, vk));
            // The flags run in opposite directions: test::key takes true for a press, while
            // build_key_input takes true for a release. The expected order is therefore false,
            // then true.
            expected.push_back(build_key_input(vk, false));
            expected.push_back(build_key_input(vk, true));
        }
    }
    // Every call must be answered before the sink is read, or late records would be missing from
    // it.
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(a.get(), (Answer{true, "null"}));
    }
    // Each round's keys come after its whole text, in the order they were sent.
    std::vector<platform::KeyboardRecord> keys;
    std::size_t text_units = 0;
    for (const auto& c : sink->take_calls()) {
        for (const auto& r : c) {
            const auto& k = std::get<platform::KeyboardRecord>(r);
            // Typed text arrives as Unicode key records and real keys without that flag, which
            // separates the two streams.
            if (!(k.flags & platform::kKeyUnicode)) {
                keys.push_back(k);
            } else if (!(k.flags & platform::kKeyUp)) {
                ++text_units;
                // The number of keys seen so far must fit the round of this text unit. For unit
                // 400, 399 / 400 * 52 is 0; for unit 401, the first of the second round, 400 / 400
                // * 52 is 52. The integer division has to come first.
                ASSERT_EQ(keys.size(), (text_units - 1) / 400 * 52) << "a key went into the text";
            }
        }
    }
    EXPECT_EQ(text_units, 20u * 400);
    EXPECT_EQ(keys, expected);
}

// Objects are written with sorted keys and no spaces, so build_time precedes version. A result
// without a value becomes null, and an error becomes its display text, where the kind of error
// supplies the leading words.
TEST(CommandResults, ValuesResolveAsCompactJsonAndCoreErrorsRejectWithTheirDisplayText) {
    EXPECT_EQ(resolve_with(json(nullptr)).json, "null");
    EXPECT_EQ(resolve_with(json{{"version", "8.1.0"}, {"build_time", "t"}}).json,
              R"({"build_time":"t","version":"8.1.0"})");
    auto ok = to_command_result(CoreResult<void>{});
    EXPECT_EQ(*ok, json(nullptr));
    auto failed = to_command_result(CoreResult<int>(std::unexpected(CoreError::storage("x"))));
    EXPECT_EQ(failed.error(), "安全儲存錯誤: x");
    // Quotes are escaped for JSON, while characters beyond ASCII stay as they are.
    EXPECT_EQ(reject_with_text("密碼 \"q\"").json, R"("密碼 \"q\"")");
}

}  // namespace
}  // namespace ovra::commands
