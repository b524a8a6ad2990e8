// Parses the JSON text of a call's arguments. Same result as a plain parse, except that an array
// whose elements are all integers 0..255 is held as a binary value (one byte per element instead of
// a JSON value each), so a large byte array costs its size once. read_args treats such a value
// exactly as the array it came from.
// A text that cannot be read gives an ArgsTextError and no value at all (nothing is guessed): not
// JSON, invalid UTF-8, an escaped lone UTF-16 surrogate, or objects and arrays nested deeper than
// kMaxArgsDepth (the arguments object counts as the first level). Parsing and reading never recurse.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ovra::commands {

inline constexpr std::size_t kMaxArgsDepth = 128;

struct ArgsTextError {
    std::string key;     // the top-level key whose value could not be read; empty when none
    std::string detail;  // the reader's description, quoting at most a short prefix of the input
    friend bool operator==(const ArgsTextError&, const ArgsTextError&) = default;
};

std::expected<nlohmann::json, ArgsTextError> parse_call_args(std::string_view text);

// The plain JSON array for a binary value.
nlohmann::json expand_byte_array(const nlohmann::json& binary);

}  // namespace ovra::commands
