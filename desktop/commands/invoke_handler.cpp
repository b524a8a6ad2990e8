/*
 * Looks up a call's row, reads its arguments and sends exactly one answer through respond. Inline
 * rows do all this before invoke_handler returns; task rows do it in run_call, which owns the
 * Call. Both paths share read_call_args and answer_of, so they reject and resolve alike.
 */
#include "commands/invoke_handler.hpp"

#include "commands/command_table.hpp"
#include "ui/ui_events.hpp"

namespace ovra::commands {

namespace {

using nlohmann::json;

Answer answer_of(CommandResult r) {
    if (r) return resolve_with(*r);
    return reject_with_text(r.error());
}

// Handles the three forms of arguments: a built object is read directly, a shell error becomes the
// rejection, and text is parsed first. After the two get_if tests only ArgsText is left for
// std::get.
TextResult<Args> read_call_args(const CommandRow& row, const Call& call) {
    if (const auto* value = std::get_if<json>(&call.args)) return read_args(row.name, row.args, *value);
    if (const auto* error = std::get_if<ArgsTextError>(&call.args)) {
        return std::unexpected(unreadable_args_text(row.name, *error));
    }
    auto parsed = parse_call_args(std::get<ArgsText>(call.args).text);
    if (!parsed) return std::unexpected(unreadable_args_text(row.name, parsed.error()));
    return read_args(row.name, row.args, std::move(*parsed));
}

// The call is taken by value because the task outlives invoke_handler; the row is only referenced,
// so the table must outlive the task.
Task<void> run_call(App& app, const CommandRow& row, Call call) {
    auto args = read_call_args(row, call);
    if (!args) {
        call.respond(reject_with_text(args.error()));
        co_return;
    }
    // Relies on invoke_handler having handled InlineBody rows already; std::get would throw for
    // one.
    const auto& body = std::get<TaskBody>(row.body);
    call.respond(answer_of(co_await body(app, std::move(*args))));
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + short_echo(name) + " not found"; }

Answer resolve_with(const json& value) {
    // Tested before dump, which would otherwise serialize the wrapper instead of the text it
    // carries.
    if (auto text = preformatted_text(value)) return {true, std::move(*text)};
    return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Answer reject_with_text(std::string_view text) { return {false, json_string(text)}; }

bool invoke_handler(App& app, Call call) {
    const CommandRow* row = find_command(call.name);
    // respond has not been called here, so the shell still owes the page an answer.
    if (!row) return false;
    if (const auto* inline_body = std::get_if<InlineBody>(&row->body)) {
        auto args = read_call_args(*row, call);
        call.respond(args ? answer_of((*inline_body)(app, *args)) : reject_with_text(args.error()));
        return true;
    }
    if (row->in_order) app.runtime().spawn_in_order(run_call(app, *row, std::move(call)));
    else app.runtime().spawn(run_call(app, *row, std::move(call)));
    return true;
}

}  // namespace ovra::commands
