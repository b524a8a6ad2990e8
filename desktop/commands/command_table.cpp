/*
 * Holds the table of commands the page can call and finds a row by name. make_table lists each
 * command's name, its argument keys with their kinds, and the function that runs it. index()
 * builds the table once, on first use, with buckets by name length that point into the rows;
 * command_table and find_command both read from it. The remaining functions help command bodies:
 * some make a body that rejects its command as unavailable, others carry ready-made JSON text
 * inside a json value.
 */
#include "commands/command_table.hpp"

#include "commands/file_commands.hpp"
#include "commands/file_piece_commands.hpp"
#include "commands/host_commands.hpp"
#include "commands/input_commands.hpp"
#include "commands/link_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/signaling_commands.hpp"

#include <algorithm>
#include <array>

namespace ovra::commands {

namespace {

using K = ArgKind;
using nlohmann::json;

// Argument kinds here must agree with the Args getters a body uses, because a getter of another
// kind panics. The order of the arguments matters too: read_args goes through them in this order
// and reports the first failure.
std::vector<CommandRow> make_table() {
    return {
        {"get_build_info", {}, host::get_build_info},
        {"open_login_items_settings", {}, host::open_login_items_settings},
        {"set_static_password", {{"password", K::Text}}, host::set_static_password},
        {"verify_static_password", {{"password", K::Text}, {"viewerId", K::OptionalText}},
         host::verify_static_password},
        {"check_has_static_password", {}, host::check_has_static_password},
        {"delete_static_password", {}, host::delete_static_password},
        {"toggle_privacy_mode", {{"enable", K::Bool}}, host::toggle_privacy_mode},
        {"plug_virtual_monitor",
         {{"index", K::U32}, {"width", K::U32}, {"height", K::U32}, {"refreshRate", K::U32}},
         host::plug_virtual_monitor},
        {"unplug_virtual_monitor", {{"index", K::U32}}, host::unplug_virtual_monitor},
        {"check_network_health", {}, host::check_network_health},
        {"run_connection_diagnostic", {}, host::run_connection_diagnostic},
        {"trigger_network_simulation",
         {{"rttMs", K::U32}, {"lossRate", K::F32}, {"isRelay", K::Bool}},
         link::trigger_network_simulation},
        {"check_host_screen_locked", {}, host::check_host_screen_locked},
        {"read_clipboard", {}, host::read_clipboard},
        {"write_clipboard", {{"text", K::Text}}, host::write_clipboard},
        {"wake_device", {{"mac", K::Text}}, host::wake_device},
        {"wake_display", {}, host::wake_display},
        {"get_app_product_name", {}, host::get_app_product_name},
        {"get_local_mac_address", {}, host::get_local_mac_address},
        {"start_native_signaling", {{"myId", K::Text}, {"pin", K::Text}}, signaling::start_native_signaling},
        {"send_custom_signaling_message", {{"message", K::Text}}, signaling::send_custom_signaling_message},
        {"update_native_pin", {{"pin", K::Text}}, signaling::update_native_pin},
        {"handle_remote_offer_as_host",
         {{"offerSdp", K::Text}, {"remoteId", K::OptionalText}, {"turnServers", K::OptionalTurnServers}},
         session::handle_remote_offer_as_host},
        {"generate_local_sdp_offer", {{"turnServers", K::OptionalTurnServers}}, session::generate_local_sdp_offer},
        {"add_ice_candidate_to_native", {{"candidateStr", K::Text}}, session::add_ice_candidate_to_native},
        {"disconnect_active_webrtc_session", {}, session::disconnect_active_webrtc_session},
        {"get_connection_status", {}, link::get_connection_status},
        {"handle_remote_input", {{"data", K::Bytes}}, input::handle_remote_input, /*in_order=*/true},
        {"check_macos_permissions", {}, host::check_macos_permissions},
        {"has_active_file_transfer_channel", {}, files::has_active_file_transfer_channel},
        {"cancel_active_file_transfer", {}, files::cancel_active_file_transfer},
        {"pick_transfer_files", {}, files::pick_transfer_files},
        {"send_file_to_client", {{"path", K::Text}}, files::send_file_to_client},
        {"send_selected_file_to_client", {{"name", K::Text}, {"bytes", K::Bytes}}, files::send_selected_file_to_client},
        {"save_received_file", {{"name", K::Text}, {"bytes", K::Bytes}}, files::save_received_file},
        {"open_received_file", {{"name", K::Text}}, file_pieces::open_received_file},
        {"append_received_file", {{"handle", K::Text}, {"offset", K::U64}, {"data", K::Base64Bytes}}, file_pieces::append_received_file},
        {"finish_received_file", {{"handle", K::Text}}, file_pieces::finish_received_file},
        {"discard_received_file", {{"handle", K::Text}}, file_pieces::discard_received_file},
        {"start_selected_file_send", {{"name", K::Text}, {"size", K::U64}, {"lastModified", K::U64}},
         file_pieces::start_selected_file_send},
        {"send_selected_file_piece", {{"id", K::Text}, {"offset", K::U64}, {"data", K::Base64Bytes}},
         file_pieces::send_selected_file_piece},
        {"finish_selected_file_send", {{"id", K::Text}}, file_pieces::finish_selected_file_send},
    };
}

// Rows indexed by name length, so a lookup compares only names of the same length.
struct Index {
    // The buckets hold pointers into this vector, so it must not grow or be reordered after the
    // constructor, and a copied Index would point into the source object.
    std::vector<CommandRow> rows = make_table();
    std::array<std::vector<const CommandRow*>, 64> by_length{};
    Index() {
        // at() throws std::out_of_range for a name of 64 characters or more. "wake_device" has 11
        // characters and goes to by_length[11].
        for (const auto& row : rows) by_length.at(row.name.size()).push_back(&row);
    }
};

const Index& index() {
    // C++ runs this initialisation once even when several threads arrive together, and later
    // callers only read.
    static const Index idx;
    return idx;
}

std::string not_available(std::string_view name) { return std::string(name) + " is not available in this build"; }

// text is taken by value so that the coroutine frame owns it; a reference could dangle by the time
// the task resumes.
Task<CommandResult> reject_with(std::string text) { co_return std::unexpected(std::move(text)); }

// Marks a binary value as JSON text written by a body.
constexpr std::uint64_t kPreformattedSubtype = 0x4a53;

}  // namespace

// The text travels as a binary value, and the subtype tells it apart from ordinary binary values
// such as the packed byte arrays of parse_call_args, which carry none.
json preformatted_result(std::string json_text) {
    return json::binary(json::binary_t::container_type(json_text.begin(), json_text.end()), kPreformattedSubtype);
}

std::optional<std::string> preformatted_text(const json& value) {
    if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != kPreformattedSubtype)
        return std::nullopt;
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// The span stays valid until static objects are destroyed, since the rows live in the static
// index.
std::span<const CommandRow> command_table() { return index().rows; }

const CommandRow* find_command(std::string_view name) {
    const auto& idx = index();
    // Turns away names of 64 characters or more before the length is used as an array index.
    if (name.size() >= idx.by_length.size()) return nullptr;
    for (const CommandRow* row : idx.by_length[name.size()]) {
        // This form of std::equal does not compare lengths; it is correct here because each bucket
        // holds names of one length only.
        if (std::equal(name.begin(), name.end(), row->name.begin())) return row;
    }
    return nullptr;
}

TaskBody unavailable(std::string_view name) {
    // The message is built now and captured by value, so name need not outlive this call. Each run
    // of the body copies it into a new task.
    return [msg = not_available(name)](App&, Args) { return reject_with(msg); };
}

InlineBody unavailable_inline(std::string_view name) {
    return [msg = not_available(name)](App&, const Args&) -> CommandResult { return std::unexpected(msg); };
}

}  // namespace ovra::commands
