#include "commands/call_args_parser.hpp"

#include "commands/args.hpp"

#include <cstdint>
#include <vector>

namespace ovra::commands {

namespace {

using nlohmann::json;

// The reader's message without its error code and with the input it quotes cut short.
std::string reader_detail(std::string what, const std::string& last_token) {
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    const std::string quoted = "; last read: '" + last_token + "'";
    if (auto at = what.find(quoted); at != std::string::npos) {
        what.replace(at, quoted.size(), "; last read: '" + short_echo(last_token) + "'");
    }
    return what;
}

// A DOM builder for nlohmann's SAX interface that keeps byte arrays compact, refuses nesting deeper
// than kMaxArgsDepth and remembers which top-level member it is in, to name it when reading fails.
class CompactDomBuilder {
public:
    explicit CompactDomBuilder(json& root) : root_(root) {}

    const ArgsTextError& error() const { return error_; }

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(std::int64_t v) {
        if (v >= 0 && v <= 255 && byte_candidate()) return add_byte(static_cast<std::uint8_t>(v));
        return add(v);
    }
    bool number_unsigned(std::uint64_t v) {
        if (v <= 255 && byte_candidate()) return add_byte(static_cast<std::uint8_t>(v));
        return add(v);
    }
    bool number_float(double v, const std::string&) { return add(v); }
    bool string(std::string& v) { return add(std::move(v)); }
    bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(std::string& k) {
        if (frames_.size() == 1) {
            member_ = k;
            in_member_ = true;
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() {
        Frame& f = frames_.back();
        if (f.all_bytes && !f.bytes.empty()) f.value = json::binary(f.bytes.take());
        return close();
    }
    bool parse_error(std::size_t, const std::string& last_token, const json::exception& e) {
        return fail(reader_detail(e.what(), last_token));
    }

private:
    // The bytes of an array while it is read, in blocks, so that a long array is never copied as it
    // grows; take() joins them once into a vector of the exact size, freeing each block as it goes.
    class ByteRun {
    public:
        void push(std::uint8_t b) {
            if (blocks_.empty() || blocks_.back().size() == kBlock) {
                blocks_.emplace_back();
                if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
            }
            blocks_.back().push_back(b);
            ++size_;
        }
        bool empty() const { return size_ == 0; }
        template <class F>
        void for_each(F f) const {
            for (const auto& block : blocks_)
                for (auto b : block) f(b);
        }
        std::vector<std::uint8_t> take() {
            if (blocks_.size() == 1) return std::move(blocks_.front());
            std::vector<std::uint8_t> out;
            out.reserve(size_);
            for (auto& block : blocks_) {
                out.insert(out.end(), block.begin(), block.end());
                std::vector<std::uint8_t>().swap(block);
            }
            return out;
        }

    private:
        static constexpr std::size_t kBlock = 1 << 20;
        std::vector<std::vector<std::uint8_t>> blocks_;
        std::size_t size_ = 0;
    };

    struct Frame {
        json value;
        std::string key;  // the key this container goes under in its parent object
        ByteRun bytes;
        bool all_bytes = true;
    };

    bool byte_candidate() const { return !frames_.empty() && frames_.back().value.is_array() && frames_.back().all_bytes; }

    bool add_byte(std::uint8_t b) {
        frames_.back().bytes.push(b);
        return true;
    }

    // A frame that held only bytes so far becomes an ordinary array before it takes anything else.
    void demote(Frame& f) {
        if (!f.all_bytes || !f.value.is_array()) return;
        f.all_bytes = false;
        f.bytes.for_each([&](std::uint8_t b) { f.value.push_back(b); });
        f.bytes = {};
    }

    bool add(json v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_.back();
        if (f.value.is_object()) {
            f.value[key_] = std::move(v);
        } else {
            demote(f);
            f.value.push_back(std::move(v));
        }
        if (frames_.size() == 1) in_member_ = false;
        return true;
    }

    bool open(json container) {
        if (frames_.size() >= kMaxArgsDepth) {
            return fail("nested more than " + std::to_string(kMaxArgsDepth) + " levels deep");
        }
        frames_.push_back({std::move(container), key_, {}, true});
        return true;
    }

    bool fail(std::string detail) {
        error_ = {in_member_ ? member_ : std::string(), std::move(detail)};
        return false;
    }

    bool close() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        key_ = std::move(f.key);
        return add(std::move(f.value));
    }

    json& root_;
    std::vector<Frame> frames_;
    std::string key_;
    std::string member_;     // the current top-level key
    bool in_member_ = false;  // inside the value of `member_`
    ArgsTextError error_;
};

}  // namespace

std::expected<json, ArgsTextError> parse_call_args(std::string_view text) {
    json root;
    CompactDomBuilder builder(root);
    if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) return std::unexpected(builder.error());
    return root;
}

json expand_byte_array(const json& binary) {
    json array = json::array();
    for (auto b : binary.get_binary()) array.push_back(b);
    return array;
}

}  // namespace ovra::commands
