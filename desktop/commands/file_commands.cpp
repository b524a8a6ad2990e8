/*
 * Carries the file commands from their arguments to the transfer functions and back to a JSON
 * value or a rejection text. The two sends and the cancel are awaited directly, while describing
 * picked files and saving a received one are packed into lambdas that own their data and go
 * through run_blocking. No state is kept here between calls.
 */
#include "commands/file_commands.hpp"

#include "commands/host_facilities.hpp"
#include "engine/utf8.hpp"
#include "file_transfer/file_channels.hpp"
#include "file_transfer/file_sending.hpp"
#include "file_transfer/picked_file.hpp"
#include "file_transfer/saved_file.hpp"

namespace ovra::commands::files {

namespace {

using nlohmann::json;

CommandResult null_or_error(TextResult<void> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return json(nullptr);
}

}  // namespace

Task<CommandResult> has_active_file_transfer_channel(App& app, Args) {
    const auto channel = co_await open_transfer_channel(app.state());
    co_return json(channel.has_value());
}

Task<CommandResult> cancel_active_file_transfer(App& app, Args) {
    co_await ovra::cancel_active_file_transfer(app.state());
    co_return json(nullptr);
}

Task<CommandResult> pick_transfer_files(App& app, Args) {
    auto dialog = host_facilities().file_dialog;
    std::optional<std::vector<std::string>> paths;
    if (dialog) paths = co_await dialog->pick_files();
    // A missing dialog and a dialog that returns no paths give the same answer, an empty list
    // rather than a rejection.
    if (!paths) co_return preformatted_result("[]");
    auto describe = [paths = std::move(*paths)] {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& path : paths) {
            // A path that cannot be described is left out, so the list may be shorter than the
            // selection.
            if (auto picked = describe_picked_file(path)) list.push_back(picked_file_json(*picked));
        }
        // Linux file names may hold bytes that are not UTF-8; with the default handler dump would
        // throw on them, here they become replacement characters.
        return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    co_return preformatted_result(co_await app.runtime().run_blocking(std::move(describe)));
}

Task<CommandResult> send_file_to_client(App& app, Args args) {
    co_return null_or_error(co_await ovra::send_file_to_client(app, args.text("path")));
}

Task<CommandResult> send_selected_file_to_client(App& app, Args args) {
    auto bytes = args.take_bytes("bytes");
    co_return null_or_error(co_await ovra::send_selected_file_to_client(app, args.text("name"), std::move(bytes)));
}

Task<CommandResult> save_received_file(App& app, Args args) {
    auto save = [name = args.text("name"), bytes = args.take_bytes("bytes")] { return save_received_bytes(name, bytes); };
    const auto saved = co_await app.runtime().run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    // The path is made valid UTF-8 for JSON, so for an unusual name the text can differ from the
    // bytes on disk.
    co_return json(lossy_utf8(saved->native()));
}

}  // namespace ovra::commands::files
