// invoke_handler: the host's single IPC command handler, called by the shell on the GUI thread.
// Known name: the call is answered exactly once through `respond` (any thread): a task command is
// moved into a new engine task (argument text parsed, arguments read, body run, answer), begun after
// the earlier calls' tasks for an in_order row, an inline one answered at once; returns true. An argument text that cannot be read rejects the call with
// unreadable_args_text() and the body does not run. Unknown name: returns false and leaves the call
// to the shell, which rejects it with not_found_text(). Nothing queues, limits or cancels calls.
#pragma once

#include "commands/call_args_parser.hpp"
#include "ui/app.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace ovra::commands {

// One answer: ok -> `json` is the result's JSON text; not ok -> `json` is the rejection text as a
// JSON string.
struct Answer {
    bool ok = false;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// The page's argument text as the shell received it; parsed in the call's own task.
struct ArgsText {
    std::string text;
};

struct Call {
    std::string name;
    // A built arguments object (null for none), the page's text, or why the shell could not read it.
    std::variant<nlohmann::json, ArgsText, ArgsTextError> args;
    std::function<void(Answer)> respond;
};

bool invoke_handler(App& app, Call call);

// "Command {name} not found" (a long name quoted by its start only)
std::string not_found_text(std::string_view name);

Answer resolve_with(const nlohmann::json& value);
Answer reject_with_text(std::string_view text);

}  // namespace ovra::commands
