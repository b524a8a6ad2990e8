/*
 * Carries a viewer's login request from password check to reply. handle_login_input starts from
 * the refusal text, replaces it only after a match, and ends in send_login_result whichever way
 * the typing went. The facilities it uses are one process-wide value, built lazily or installed,
 * guarded by a mutex and handed out as copies.
 */
#include "lock_screen/login_input.hpp"

#include "signaling/messages.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

namespace ovra {
namespace {

constexpr const char* kInvalidPassword = "Invalid ovra unattended password.";
constexpr const char* kTyped = "Windows login input sent through ovra virtual HID. Waiting for desktop session.";

std::mutex& facilities_mutex() {
    static std::mutex m;
    return m;
}

// To be touched only with facilities_mutex() held; the reference itself gives no protection.
std::optional<LockScreenFacilities>& installed() {
    static std::optional<LockScreenFacilities> f;
    return f;
}

}  // namespace

LockScreenFacilities lock_screen_facilities() {
    std::lock_guard lock(facilities_mutex());
    if (!installed()) {
        LockScreenFacilities f;
        f.credentials = platform::make_secret_service_store();
        // The device setting is read once, when this lambda is made, while the device is opened
        // anew on each call.
        f.open_keyboard = [path = platform::hid_device_setting()] { return platform::vhid_open(path); };
        installed() = std::move(f);
    }
    return *installed();
}

void install_lock_screen_facilities(LockScreenFacilities facilities) {
    std::lock_guard lock(facilities_mutex());
    installed() = std::move(facilities);
}

Task<TextResult<void>> send_login_result(EngineState& state, std::string target, bool success, std::string message,
                                         std::optional<std::string> session_id) {
    // The sender is copied out in a scope of its own, so the slot's lock is gone before send()
    // waits for room; held across that wait, it would block everyone else who needs the slot.
    std::optional<SignalingSender> queue;
    {
        auto slot = co_await state.signaling_queue.lock();
        queue = *slot;
    }
    if (!queue) co_return std::unexpected(std::string("信令連線未建立"));
    auto sent = co_await queue->send(login_result_message(target, success, message, session_id));
    if (!sent) co_return std::unexpected(std::string("發送登入結果失敗: channel closed"));
    co_return TextResult<void>{};
}

Task<void> handle_login_input(App& app, event::LoginInput input, LockScreenFacilities facilities) {
    auto state = app.shared_state();
    const bool match =
        co_await facilities.limiter->check(app.runtime(), *facilities.credentials, input.source,
                                           std::move(input.auth_password));
    bool success = false;
    std::string message = kInvalidPassword;
    // After a mismatch the login password has no further use, so its characters are overwritten
    // before the reply is awaited.
    if (!match) std::fill(input.login_password.begin(), input.login_password.end(), '\0');
    if (match) {
        std::optional<std::string> failure;
        // The strings are moved along rather than copied, which is why the lambda is mutable;
        // run_lock_screen_login wipes them at the end.
        auto typing = [open = facilities.open_keyboard, username = std::move(input.username),
                       password = std::move(input.login_password)]() mutable {
            return run_lock_screen_login(open, std::move(username), std::move(password));
        };
        try {
            // Typing sleeps between keystrokes, so it runs on the blocking pool and does not hold
            // up the coroutine's thread.
            auto typed = co_await app.runtime().run_blocking(std::move(typing));
            if (typed) success = true, message = kTyped;
            else message = std::move(typed.error());
        } catch (const std::exception& e) {
            // The error is only noted here: co_await is not allowed inside a handler, and the
            // viewer must still get its reply below.
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (failure) message = "登入輸入工作失敗: " + *failure;
    }
    (void)co_await send_login_result(*state, std::move(input.source), success, std::move(message),
                                     std::move(input.session_id));
}

}  // namespace ovra
