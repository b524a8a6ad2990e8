/*
 * Bridges the page's commands to the password store, display driver, network, lock probe,
 * clipboard and power functions. A body that needs a facility takes its own copy of the set from
 * host_facilities(), calls the matching function with the arguments it read, and passes the
 * outcome through to_result or straight into JSON. The two bodies at the end are plain functions
 * that answer before they return; the others are coroutines.
 */
#include "commands/host_commands.hpp"

#include "commands/host_facilities.hpp"
#include "commands/privacy_mask_window.hpp"
#include "credentials/static_password.hpp"
#include "host_info/host_info.hpp"
#include "net/mac_address.hpp"
#include "net/wake_on_lan.hpp"
#include "privacy/virtual_display.hpp"

namespace ovra::commands::host {
namespace {

using nlohmann::json;

// Success without a value becomes null. This overload is needed beside the template because a void
// result has nothing to move into JSON; overload resolution prefers it for TextResult<void>.
CommandResult to_result(TextResult<void> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json(nullptr);
}

// Moves the value into JSON on success; T must be a type that nlohmann::json can be built from.
template <class T>
CommandResult to_result(TextResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json(std::move(*r));
}

}  // namespace

Task<CommandResult> get_build_info(App&, Args) { co_return ovra::build_info(); }

Task<CommandResult> open_login_items_settings(App&, Args) { co_return to_result(ovra::open_login_items_settings()); }

Task<CommandResult> set_static_password(App& app, Args args) {
    // The copy lives in the coroutine frame, so its shared pointer keeps the store alive across
    // the co_await even if another set is installed meanwhile. Dereferencing a temporary set's
    // pointer would be enough only within that one expression.
    auto f = host_facilities();
    co_return to_result(co_await ovra::set_static_password(app.runtime(), *f.credentials, args.text("password")));
}

Task<CommandResult> verify_static_password(App& app, Args args) {
    auto f = host_facilities();
    // The viewer the offer came from: its failed guesses make it wait, not the others.
    co_return json(co_await ovra::verify_static_password(app.runtime(), *f.credentials, args.text("password"),
                                                         args.optional_text("viewerId").value_or("")));
}

Task<CommandResult> check_has_static_password(App& app, Args) {
    auto f = host_facilities();
    co_return json(co_await ovra::check_has_static_password(app.runtime(), *f.credentials));
}

Task<CommandResult> delete_static_password(App& app, Args) {
    auto f = host_facilities();
    co_return to_result(co_await ovra::delete_static_password(app.runtime(), *f.credentials));
}

Task<CommandResult> toggle_privacy_mode(App& app, Args args) {
    auto f = host_facilities();
    // The mask is a local of the coroutine and is passed on by reference, so it lasts until the
    // awaited toggle has ended.
    PrivacyMaskWindow mask(app);
    co_return to_result(co_await ovra::toggle_privacy_mode(*f.display_driver, mask, args.boolean("enable")));
}

Task<CommandResult> plug_virtual_monitor(App&, Args args) {
    auto f = host_facilities();
    // The driver is called without co_await, so this body runs to its end without giving up its
    // thread. The index is the same number that unplug_virtual_monitor takes.
    co_return to_result(ovra::plug_virtual_monitor(*f.display_driver, args.u32("index"), args.u32("width"),
                                                   args.u32("height"), args.u32("refreshRate")));
}

Task<CommandResult> unplug_virtual_monitor(App&, Args args) {
    auto f = host_facilities();
    co_return to_result(ovra::unplug_virtual_monitor(*f.display_driver, args.u32("index")));
}

Task<CommandResult> check_network_health(App&, Args) {
    auto f = host_facilities();
    // Returned without to_result, as check() already gives something a CommandResult can be made
    // from. Copies of the set share one cache object, so what it holds carries over between calls.
    co_return f.network_health->check();
}

Task<CommandResult> run_connection_diagnostic(App&, Args) { co_return co_await ovra::run_connection_diagnostic(); }

Task<CommandResult> check_host_screen_locked(App& app, Args) {
    auto f = host_facilities();
    co_return co_await ovra::check_host_screen_locked(app.runtime(), *f.lock_probe, f.hid_device);
}

Task<CommandResult> read_clipboard(App&, Args) {
    auto f = host_facilities();
    // The port stays null until the shell installs one, so it is tested before use and the page
    // gets a text instead of a null dereference.
    if (!f.clipboard) co_return std::unexpected(std::string("The clipboard is not available in this program"));
    co_return to_result(co_await f.clipboard->read_text());
}

Task<CommandResult> write_clipboard(App&, Args args) {
    auto f = host_facilities();
    // Same test as in read_clipboard: without a port the text argument is not even read.
    if (!f.clipboard) co_return std::unexpected(std::string("The clipboard is not available in this program"));
    co_return to_result(co_await f.clipboard->write_text(args.text("text")));
}

Task<CommandResult> wake_device(App&, Args args) { co_return to_result(co_await wake_on_lan(args.text("mac"))); }

Task<CommandResult> wake_display(App&, Args) {
    ovra::wake_display();
    co_return json(nullptr);
}

Task<CommandResult> check_macos_permissions(App&, Args) { co_return json(true); }

// Runs on the GUI thread and must stay short, since the window's event handling waits for it.
CommandResult get_app_product_name(App& app, const Args&) { return json(app_product_name(app.product_name())); }

CommandResult get_local_mac_address(App&, const Args&) {
    // The temporary set lives until the end of the full expression, which covers the whole lookup,
    // so no local copy is needed.
    return to_result(local_mac_address(*host_facilities().adapters));
}

}  // namespace ovra::commands::host
