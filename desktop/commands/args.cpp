/*
 * Turns the JSON arguments of a command call into typed values, or into one text that explains the
 * first failure. read_args_from walks the argument list, finds each key and lets read_value pick a
 * small reader by kind; widen lifts the result into the variant stored in Args. Values are then
 * fetched by key through getters that panic on a wrong kind. The readers share describe_json and
 * short_echo for their wording. Byte arrays may arrive as compact binary values, which are moved,
 * copied or expanded depending on the kind and on whether the arguments may be taken apart.
 */
#include "commands/args.hpp"

#include "commands/base64.hpp"
#include "commands/call_args_parser.hpp"
#include "engine/panic.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace ovra::commands {

using nlohmann::json;

namespace {

// A JSON integer that is not negative (parsed texts give unsigned numbers, built values signed ones).
std::optional<std::uint64_t> non_negative_integer(const json& v) {
    // The unsigned case comes first because values above 2^63-1 would not survive the signed read
    // in the next step.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

TextResult<std::string> read_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

// Two kinds of failure are told apart: 4294967296 and -1 are integers out of range and give
// "invalid value", while 1.5 or a string gives "invalid type".
TextResult<std::uint32_t> read_u32(const json& v) {
    if (auto n = non_negative_integer(v); n && *n <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(*n);
    if (v.is_number_integer()) return std::unexpected("invalid value: " + describe_json(v) + ", expected u32");
    return std::unexpected(invalid_type(v, "u32"));
}

TextResult<std::uint64_t> read_u64(const json& v) {
    if (auto n = non_negative_integer(v)) return *n;
    // Only negative integers get here; the JSON parser stores 2^64 and above as floating point,
    // which falls to the type mismatch below.
    if (v.is_number_integer()) return std::unexpected("invalid value: " + describe_json(v) + ", expected u64");
    return std::unexpected(invalid_type(v, "u64"));
}

TextResult<std::vector<std::uint8_t>> read_base64(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a base64 string"));
    auto bytes = decode_base64(v.get_ref<const std::string&>());
    if (!bytes) return std::unexpected("invalid value: " + describe_json(v) + ", expected base64 text");
    return std::move(*bytes);
}

TextResult<float> read_f32(const json& v) {
    if (v.is_number()) return static_cast<float>(v.get<double>());
    return std::unexpected(invalid_type(v, "f32"));
}

TextResult<bool> read_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
}

TextResult<std::vector<std::uint8_t>> read_bytes(const json& v) {
    // The compact form can hold nothing but values 0 to 255, so no element check is needed. This
    // path copies; the move for owned arguments is done earlier, in read_args_from.
    if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (auto n = non_negative_integer(e); n && *n <= 255) {
            out.push_back(static_cast<std::uint8_t>(*n));
        } else if (e.is_number_integer()) {
            return std::unexpected("invalid value: " + describe_json(e) + ", expected u8");
        } else {
            return std::unexpected(invalid_type(e, "u8"));
        }
    }
    return out;
}

TextResult<std::optional<std::string>> read_optional_text(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    return std::unexpected(invalid_type(v, "a string"));
}

// Accepts one string or an array of strings, and an empty array too. One text covers all
// mismatches, so the offending element is not named.
TextResult<TurnUrls> read_turn_urls(const json& v) {
    constexpr std::string_view mismatch = "data did not match any variant of untagged enum TurnUrls";
    if (v.is_string()) return TurnUrls(v.get<std::string>());
    if (!v.is_array()) return std::unexpected(std::string(mismatch));
    std::vector<std::string> urls;
    for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected(std::string(mismatch));
        urls.push_back(e.get<std::string>());
    }
    return TurnUrls(std::move(urls));
}

TextResult<TurnServerConfig> read_turn_server(const json& v) {
    // An entry such as [1, 2] is held as bytes by the parser. Expanded, it takes the array branch
    // and fails on its first element, 1, which is no valid urls value.
    if (v.is_binary()) return read_turn_server(expand_byte_array(v));
    TurnServerConfig cfg;
    const json* urls = nullptr;
    const json* username = nullptr;
    const json* credential = nullptr;
    if (v.is_object()) {
        // A null pointer marks an absent member, while a member that is JSON null gives a pointer
        // to that value. For username and credential both leave the field without a text; for urls
        // the two cases give different errors.
        auto find = [&](const char* key) -> const json* {
            auto it = v.find(key);
            return it == v.end() ? nullptr : &*it;
        };
        urls = find("urls");
        if (!urls) return std::unexpected(std::string("missing field `urls`"));
        username = find("username");
        credential = find("credential");
    } else if (v.is_array()) {
        if (v.empty()) return std::unexpected(std::string("invalid length 0, expected struct TurnServerConfig with 3 elements"));
        if (v.size() > 3)
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        urls = &v[0];
        if (v.size() > 1) username = &v[1];
        if (v.size() > 2) credential = &v[2];
    } else {
        return std::unexpected(invalid_type(v, "struct TurnServerConfig"));
    }
    auto u = read_turn_urls(*urls);
    if (!u) return std::unexpected(u.error());
    cfg.urls = std::move(*u);
    for (auto [src, dst] : {std::pair{username, &cfg.username}, std::pair{credential, &cfg.credential}}) {
        if (!src) continue;
        auto t = read_optional_text(*src);
        if (!t) return std::unexpected(t.error());
        *dst = std::move(*t);
    }
    return cfg;
}

TextResult<std::optional<TurnServerList>> read_optional_turn_servers(const json& v) {
    if (v.is_null()) return std::optional<TurnServerList>{};
    auto list = read_turn_servers(v);
    if (!list) return std::unexpected(list.error());
    return std::optional<TurnServerList>(std::move(*list));
}

// Lifts a typed result into the variant. The alternative follows from T, which is why each
// reader's return type must match what the getter for that kind asks for.
template <class T>
TextResult<ArgValue> widen(TextResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return ArgValue(std::move(*r));
}

TextResult<ArgValue> read_value(ArgKind kind, const json& v) {
    // read_bytes takes the compact form directly; the other kinds get the plain array instead. The
    // expanded value is no longer binary, so this recursion goes one level deep.
    if (v.is_binary() && kind != ArgKind::Bytes) return read_value(kind, expand_byte_array(v));
    switch (kind) {
        case ArgKind::Text: return widen(read_text(v));
        case ArgKind::U32: return widen(read_u32(v));
        case ArgKind::U64: return widen(read_u64(v));
        case ArgKind::F32: return widen(read_f32(v));
        case ArgKind::Bool: return widen(read_bool(v));
        case ArgKind::Bytes: return widen(read_bytes(v));
        case ArgKind::Base64Bytes: return widen(read_base64(v));
        case ArgKind::OptionalText: return widen(read_optional_text(v));
        case ArgKind::OptionalTurnServers: return widen(read_optional_turn_servers(v));
    }
    return std::unexpected(std::string("unknown argument kind"));
}

bool is_optional(ArgKind kind) { return kind == ArgKind::OptionalText || kind == ArgKind::OptionalTurnServers; }

}  // namespace

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_unsigned:
        case json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // Dumping the shortened text as JSON adds the quotes and escapes. The replace handler
            // matters because the default one throws on invalid UTF-8.
            return "string " + json(short_echo(v.get_ref<const std::string&>()))
                                   .dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
        case json::value_t::binary: return "a sequence";
        case json::value_t::object: return "a map";
        default: return "a value";
    }
}

std::string short_echo(std::string_view text) {
    constexpr std::size_t kMax = 64;
    if (text.size() <= kMax) return std::string(text);
    // text[n] is the first byte cut off, and it exists because the text is longer than kMax. If it
    // is a continuation byte, the cut moves back: with 63 ASCII bytes followed by a two-byte
    // character, n goes from 64 to 63 and the character is dropped whole.
    std::size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
    return std::string(text.substr(0, n)) + "…";
}

std::string unreadable_args_text(std::string_view command, const ArgsTextError& error) {
    const std::string key = error.key.empty() ? std::string() : " `" + short_echo(error.key) + "`";
    return "invalid args" + key + " for command `" + short_echo(command) + "`: " + error.detail;
}

TextResult<TurnServerList> read_turn_servers(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    TurnServerList out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto cfg = read_turn_server(e);
        if (!cfg) return std::unexpected(cfg.error());
        out.push_back(std::move(*cfg));
    }
    return out;
}

namespace {

// `owned`: the arguments may be taken apart (a byte array is moved out of its binary value).
TextResult<Args> read_args_from(std::string_view command, std::span<const ArgSpec> specs, const json& args,
                                json* owned) {
    // Used for an absent key, so that the optional readers see null and give no value.
    static const json null_value;
    Args out;
    for (const auto& spec : specs) {
        const json* value = &null_value;
        bool present = false;
        // Arguments that are not an object count as having no keys: optional ones come out empty
        // and the first required one fails.
        if (args.is_object()) {
            if (auto it = args.find(spec.key); it != args.end()) {
                value = &*it;
                present = true;
            }
        }
        // owned points to the same JSON as args, which makes it the mutable way to the bytes. The
        // move leaves an emptied binary value under that key. Other kinds take the path through
        // read_value below.
        if (owned && present && spec.kind == ArgKind::Bytes && value->is_binary()) {
            auto& bytes = static_cast<std::vector<std::uint8_t>&>(owned->find(spec.key)->get_binary());
            out.set(spec.key, std::move(bytes));
            continue;
        }
        const auto fail = [&](std::string_view detail) {
            return std::unexpected("invalid args `" + std::string(spec.key) + "` for command `" + std::string(command) +
                                   "`: " + std::string(detail));
        };
        // A required key that is present but null is not missing; it goes on to its reader and
        // fails there as a type mismatch.
        if (!present && !is_optional(spec.kind))
            return fail("command " + std::string(command) + " missing required key " + std::string(spec.key));
        auto read = read_value(spec.kind, *value);
        if (!read) return fail(read.error());
        out.set(spec.key, std::move(*read));
    }
    return out;
}

}  // namespace

TextResult<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const json& args) {
    return read_args_from(command, specs, args, nullptr);
}

// args is a named reference here, so nothing moves at this call; the pointer is what permits
// read_args_from to empty its byte arrays.
TextResult<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, json&& args) {
    return read_args_from(command, specs, args, &args);
}

template <class T>
const T& Args::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !std::holds_alternative<T>(it->second))
        panic("command argument read with the wrong kind: " + std::string(key));
    return std::get<T>(it->second);
}

const std::string& Args::text(std::string_view key) const { return get<std::string>(key); }
std::uint32_t Args::u32(std::string_view key) const { return get<std::uint32_t>(key); }
std::uint64_t Args::u64(std::string_view key) const { return get<std::uint64_t>(key); }
float Args::f32(std::string_view key) const { return get<float>(key); }
bool Args::boolean(std::string_view key) const { return get<bool>(key); }
// Serves Bytes and Base64Bytes alike, since both are stored as the same vector type.
const std::vector<std::uint8_t>& Args::bytes(std::string_view key) const { return get<std::vector<std::uint8_t>>(key); }
const std::optional<std::string>& Args::optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
}
const std::optional<TurnServerList>& Args::turn_servers(std::string_view key) const {
    return get<std::optional<TurnServerList>>(key);
}
// The key stays in the map with an emptied vector, so a second call returns no bytes rather than
// panicking.
std::vector<std::uint8_t> Args::take_bytes(std::string_view key) {
    auto it = values_.find(key);
    auto* v = it == values_.end() ? nullptr : std::get_if<std::vector<std::uint8_t>>(&it->second);
    if (!v) panic("command argument read with the wrong kind: " + std::string(key));
    return std::move(*v);
}

}  // namespace ovra::commands
