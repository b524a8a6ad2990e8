/*
 * Reads and writes the JSON control messages and binary frames of a file transfer.
 * parse_control_message is strict: a streaming reader collects the top-level members, Fields
 * checks their types, and build_message picks the message by its action. read_peer_reply is
 * lenient and looks only at the few members it needs. The writers build a JSON object and pass it
 * through dump(), while the two frame functions mirror each other's byte layout.
 */
#include "file_transfer/protocol.hpp"

#include "engine/json_text.hpp"
#include "engine/utf8.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <set>

namespace ovra::file_transfer {

namespace {

using nlohmann::json;

// Neither reader recurses into a value (the strict one reads as a stream, the lenient one neither
// copies nor writes what it read), so only the NUL check of the peer-text rules applies.
constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();

// One member of the top-level object as the strict reader keeps it.
struct Member {
    // The number types are kept apart so that a size or offset can demand an unsigned integer.
    // Only Unsigned fills `number`, and only String fills `text`.
    enum class Type { Null, Bool, Negative, Unsigned, Float, String, Container };
    Type type = Type::Null;
    std::uint64_t number = 0;
    std::string text;
};

// SAX handler: one object, no duplicate keys anywhere, top-level members kept by key.
class StrictObjectReader {
public:
    // The transparent comparison lets Fields look members up by string_view without building a
    // string.
    std::map<std::string, Member, std::less<>> members;

    bool null() { return value({Member::Type::Null}); }
    bool boolean(bool) { return value({Member::Type::Bool}); }
    bool number_integer(std::int64_t v) {
        // A signed value that is not negative counts as unsigned, so "-0" reads as 0.
        if (v >= 0) return value({Member::Type::Unsigned, static_cast<std::uint64_t>(v)});
        return value({Member::Type::Negative});
    }
    bool number_unsigned(std::uint64_t v) { return value({Member::Type::Unsigned, v}); }
    // Any number with a fraction or exponent lands here, so a size written as 5.0 is refused later
    // even though it is whole.
    bool number_float(double, const std::string&) { return value({Member::Type::Float}); }
    bool string(std::string& v) { return value({Member::Type::String, 0, std::move(v)}); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (stack_.empty() && seen_root_) return false;
        // The container must be recorded before its own level is pushed, because value() stores
        // only at depth one and would otherwise miss a nested object that is a top-level member.
        if (!stack_.empty() && !value({Member::Type::Container})) return false;
        seen_root_ = true;
        stack_.push_back({true, {}});
        return true;
    }
    bool key(std::string& k) {
        // Each open object has its own key set, so {"a":{"a":1}} passes while {"a":1,"a":2} fails.
        // Returning false ends the parse.
        if (!stack_.back().keys.insert(k).second) return false;  // duplicate key
        // Only a top-level key is remembered; a nested one would overwrite the name under which
        // the next top-level value is stored.
        if (stack_.size() == 1) key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (stack_.empty()) return false;  // the root must be an object
        if (!value({Member::Type::Container})) return false;
        stack_.push_back({false, {}});
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    struct Level {
        bool object;
        std::set<std::string, std::less<>> keys;
    };

    bool value(Member m) {
        if (stack_.empty()) return false;  // a scalar root
        // Deeper values are checked for syntax and duplicate keys but not kept: {"a":{"b":1}}
        // leaves one member, "a", of type Container.
        if (stack_.size() == 1) members[key_] = std::move(m);
        return true;
    }

    std::vector<Level> stack_;
    std::string key_;
    bool seen_root_ = false;
};

// Typed access to the members of one message; `ok` turns false on the first type error.
class Fields {
public:
    // Holds a reference, so the map must outlive this object.
    explicit Fields(const std::map<std::string, Member, std::less<>>& m) : m_(m) {}

    std::optional<std::string> optional_text(std::string_view key) {
        const Member* v = find(key);
        // A missing member and an explicit null mean the same here. Any other type but a string
        // clears `ok`, and the caller must then discard what was returned.
        if (!v || v->type == Member::Type::Null) return std::nullopt;
        if (v->type != Member::Type::String) ok = false;
        return v->text;
    }
    std::string text(std::string_view key) {
        const Member* v = find(key);
        if (!v || v->type != Member::Type::String) {
            ok = false;
            return {};
        }
        return v->text;
    }
    std::uint64_t unsigned_integer(std::string_view key) {
        const Member* v = find(key);
        if (!v || v->type != Member::Type::Unsigned) {
            ok = false;
            return 0;
        }
        return v->number;
    }

    bool ok = true;

private:
    const Member* find(std::string_view key) const {
        auto it = m_.find(key);
        return it == m_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, Member, std::less<>>& m_;
};

std::optional<FileTransferMessage> build_message(const std::map<std::string, Member, std::less<>>& members) {
    Fields f(members);
    const std::string action = f.text("action");
    // The action is settled first, since it decides which members are required. Members that the
    // chosen action does not name are ignored.
    if (!f.ok) return std::nullopt;
    FileTransferMessage out;
    if (action == "start") {
        message::Start m;
        m.id = f.optional_text("id");
        m.name = f.text("name");
        m.size = f.unsigned_integer("size");
        m.fingerprint = f.optional_text("fingerprint");
        m.protocol = f.optional_text("protocol");
        out = std::move(m);
    } else if (action == "resume") {
        message::Resume m;
        m.id = f.optional_text("id");
        m.offset = f.unsigned_integer("offset");
        out = std::move(m);
    } else if (action == "end") {
        out = message::End{f.optional_text("id")};
    } else if (action == "complete") {
        message::Complete m;
        m.id = f.optional_text("id");
        m.name = f.optional_text("name");
        m.path = f.text("path");
        m.size = f.unsigned_integer("size");
        out = std::move(m);
    } else if (action == "cancel") {
        out = message::Cancel{f.optional_text("id")};
    } else {
        return std::nullopt;
    }
    // The branches read all their fields without stopping, so one wrong type anywhere is caught
    // here and the half-filled message is dropped.
    if (!f.ok) return std::nullopt;
    return out;
}

json id_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Writes compact text, leaves non-ASCII characters unescaped, and puts U+FFFD in place of invalid
// UTF-8, where the library's default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

bool is_control_text(std::span<const std::uint8_t> bytes) noexcept {
    // The emptiness test must come first, as it guards the access to bytes[0]. The brace has to be
    // the very first byte: text with leading white space does not count as control text.
    return !bytes.empty() && bytes[0] == '{' && is_valid_utf8(bytes);
}

std::optional<FileTransferMessage> parse_control_message(std::string_view text) {
    if (text.empty() || text.front() != '{' || json_text_fault(text, kAnyDepth)) return std::nullopt;
    StrictObjectReader reader;
    // The last argument makes the parser refuse anything but white space after the closing brace.
    if (!json::sax_parse(text, &reader, json::input_format_t::json, true)) return std::nullopt;
    return build_message(reader.members);
}

std::optional<PeerReply> read_peer_reply(std::string_view text) {
    if (json_text_fault(text, kAnyDepth)) return std::nullopt;
    // With exceptions turned off, a syntax error gives a discarded value, which the object test
    // below rejects together with arrays and scalars.
    const json v = json::parse(text, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    const auto action = v.find("action");
    const auto id = v.find("id");
    // Unlike in the strict reader, the id is required here and null is not accepted for it.
    if (action == v.end() || !action->is_string() || id == v.end() || !id->is_string()) return std::nullopt;
    const auto& a = action->get_ref<const std::string&>();
    PeerReply reply{PeerReply::Kind::Resume, id->get<std::string>()};
    if (a == "resume") {
        const auto offset = v.find("offset");
        // A missing, negative or fractional offset does not reject the reply; the field then keeps
        // its default.
        if (offset != v.end() && offset->is_number_unsigned()) reply.offset = offset->get<std::uint64_t>();
        return reply;
    }
    if (a == "complete") {
        reply.kind = PeerReply::Kind::Complete;
        return reply;
    }
    if (a == "cancel") {
        reply.kind = PeerReply::Kind::Cancel;
        return reply;
    }
    return std::nullopt;
}

std::string start_message(std::string_view id, std::string_view name, std::uint64_t size,
                          std::string_view fingerprint) {
    // The library's default object type sorts its keys, so the text comes out in alphabetical
    // order whatever order is written here.
    return dump(json{{"action", "start"},
                     {"fingerprint", fingerprint},
                     {"id", id},
                     {"name", name},
                     {"protocol", kProtocolName},
                     {"size", size}});
}

std::string resume_message(const std::optional<std::string>& id, std::uint64_t offset) {
    // An absent id is written as null rather than left out, and optional_text reads that back as
    // nullopt.
    return dump(json{{"action", "resume"}, {"id", id_or_null(id)}, {"offset", offset}});
}

std::string progress_message(const std::optional<std::string>& id, const std::optional<std::string>& name,
                             std::uint64_t received, std::uint64_t size) {
    return dump(json{{"action", "progress"},
                     {"id", id_or_null(id)},
                     {"name", id_or_null(name)},
                     {"received", received},
                     {"size", size}});
}

std::string end_message(std::string_view id) { return dump(json{{"action", "end"}, {"id", id}}); }

std::string complete_message(const std::optional<std::string>& id, const std::optional<std::string>& name,
                             std::string_view path, std::uint64_t size) {
    return dump(json{{"action", "complete"},
                     {"id", id_or_null(id)},
                     {"name", id_or_null(name)},
                     {"path", path},
                     {"size", size}});
}

std::string cancel_message(const std::optional<std::string>& id, std::optional<std::string_view> reason) {
    json m{{"action", "cancel"}, {"id", id_or_null(id)}};
    // Unlike the id, an absent reason leaves no member behind.
    if (reason) m["reason"] = *reason;
    return dump(m);
}

std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> message) noexcept {
    if (message.size() < kFrameHeaderSize) return std::nullopt;
    if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), message.begin())) return std::nullopt;
    FrameHeader h;
    // Both integers are big-endian: the offset fills bytes 4 to 11 and the length bytes 12 to 15.
    // Length bytes 00 00 01 02 build up as 1, then 1 * 256 + 2 = 258.
    for (std::size_t i = 4; i < 12; ++i) h.offset = (h.offset << 8) | message[i];
    for (std::size_t i = 12; i < 16; ++i) h.length = (h.length << 8) | message[i];
    // The size check above keeps this subtraction from wrapping. A payload shorter than announced
    // is refused, while surplus bytes after it are accepted.
    if (h.length > message.size() - kFrameHeaderSize) return std::nullopt;
    return h;
}

std::vector<std::uint8_t> build_transfer_frame(std::uint64_t offset, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(kFrameHeaderSize + payload.size());
    std::copy(kFrameMagic.begin(), kFrameMagic.end(), frame.begin());
    // The highest byte goes first: an offset of 258 puts 1 into frame[10], 2 into frame[11] and
    // zeros before them.
    for (int i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(offset >> (56 - 8 * i));
    // The length field has 32 bits, so a payload must stay below 4 GiB for the header to match it.
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame[12 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHeaderSize);
    return frame;
}

}  // namespace ovra::file_transfer
