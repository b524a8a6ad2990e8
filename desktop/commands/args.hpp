// Reading a command's JSON arguments by its argument list, in parameter order, with the texts the
// page receives when an argument is missing or of the wrong JSON type:
//   invalid args `{key}` for command `{name}`: {detail}
// detail: "command {name} missing required key {key}" or the reader's mismatch description.
// Types: text (string), u32 (integer 0..4294967295), u64 (integer 0..2^64-1), f32 (any number),
// boolean, bytes (array of integers 0..255), base64 bytes (a string of standard base64, padded; read
// as the bytes it encodes), optional text, optional TurnServerConfig list (objects or 1-3 element
// arrays).
// Optional arguments are never missing: absent and null both give no value. Other keys are ignored.
// Rejection texts quote what the page sent only by a short prefix (short_echo).
#pragma once

#include "engine/core_error.hpp"
#include "engine/turn_server_config.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovra::commands {

enum class ArgKind { Text, U32, U64, F32, Bool, Bytes, Base64Bytes, OptionalText, OptionalTurnServers };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

using TurnServerList = std::vector<TurnServerConfig>;
using ArgValue = std::variant<std::string, std::uint32_t, std::uint64_t, float, bool, std::vector<std::uint8_t>,
                              std::optional<std::string>, std::optional<TurnServerList>>;

// The read arguments of one call. Getters name the key and expect the kind of the table (a mismatch
// is a fault of the table and panics).
class Args {
public:
    const std::string& text(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    float f32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    const std::vector<std::uint8_t>& bytes(std::string_view key) const;
    const std::optional<std::string>& optional_text(std::string_view key) const;
    const std::optional<TurnServerList>& turn_servers(std::string_view key) const;

    // Moves a large value out (bytes, base64 bytes) for bodies that keep it.
    std::vector<std::uint8_t> take_bytes(std::string_view key);

    void set(std::string_view key, ArgValue v) { values_.insert_or_assign(std::string(key), std::move(v)); }

private:
    template <class T>
    const T& get(std::string_view key) const;
    std::map<std::string, ArgValue, std::less<>> values_;
};

// Reads every argument of `specs` from `args` (a JSON object, or null/absent for none).
TextResult<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const nlohmann::json& args);
// The same for arguments the caller no longer needs: byte arrays are moved out instead of copied.
TextResult<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, nlohmann::json&& args);

// The reader's short description of a JSON value in mismatch texts (string "x", integer `5`, ...).
std::string describe_json(const nlohmann::json& value);

// What a rejection text quotes of a text from the page: the text itself up to 64 bytes, else its first
// 64 bytes at most (whole UTF-8 characters) followed by "…".
std::string short_echo(std::string_view text);

struct ArgsTextError;
// The rejection of a call whose argument text could not be read:
//   invalid args `{key}` for command `{name}`: {detail}   (or without the key when none is known)
std::string unreadable_args_text(std::string_view command, const ArgsTextError& error);

// Reads `turnServers`: detail text of the first failure.
TextResult<TurnServerList> read_turn_servers(const nlohmann::json& value);

}  // namespace ovra::commands
