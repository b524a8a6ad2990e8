// The host's IPC command table: one row per command with its argument list (in the body's parameter
// order) and its body. Task bodies run in a new engine task per call (begun in call order for a row
// marked in_order); the two inline bodies run at once on the GUI thread. A body resolves with a JSON value (null for none) or rejects with a text.
//
// To give a command its body, replace `unavailable(...)` in its row (command_table.cpp) with the
// body function; nothing else changes. Write task bodies as free coroutine functions taking their
// arguments by value (a capturing lambda coroutine would outlive its captures).
#pragma once

#include "commands/args.hpp"
#include "engine/core_error.hpp"
#include "ui/app.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace ovra::commands {

using CommandResult = TextResult<nlohmann::json>;
using TaskBody = std::function<Task<CommandResult>(App&, Args)>;
using InlineBody = std::function<CommandResult(App&, const Args&)>;

struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;
    std::variant<TaskBody, InlineBody> body;
    // The calls' tasks begin in the order the calls came in, each running until it first waits
    // before the next begins: for a command the page calls without awaiting the last answer, whose
    // calls must take effect in the page's order.
    bool in_order = false;
};

// Every command, in table order.
std::span<const CommandRow> command_table();

// The row with exactly this name (compared by length, then byte for byte); nullptr when unknown.
const CommandRow* find_command(std::string_view name);

// A body for a command whose implementation is not part of this build: rejects with
// "{name} is not available in this build".
TaskBody unavailable(std::string_view name);
InlineBody unavailable_inline(std::string_view name);

// A result whose JSON text the body wrote itself (a record that keeps its field order); the page
// receives the text unchanged.
nlohmann::json preformatted_result(std::string json_text);
// The text of a preformatted result; nullopt for any other value.
std::optional<std::string> preformatted_text(const nlohmann::json& value);

// Turns an engine result into a command result: the value as JSON (null for void), a CoreError as its
// display text.
template <class T>
CommandResult to_command_result(CoreResult<T> r) {
    if (!r) return std::unexpected(r.error().display());
    if constexpr (std::is_void_v<T>) {
        return nlohmann::json(nullptr);
    } else {
        return nlohmann::json(std::move(*r));
    }
}

}  // namespace ovra::commands
