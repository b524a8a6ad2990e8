// What the page's send queue learns of a file the user picked on the host: name, path, size and
// last-write time, as a JSON object in this key order (not sorted).
// describe_picked_file reads the file information (following links) and gives nullopt for an
// unreadable path, anything but a regular file, or a name that is not valid UTF-8. Blocking.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ovra {

struct PickedFile {
    std::string name;
    std::string path;               // as text, unrepresentable bytes as U+FFFD
    std::uint64_t size = 0;
    std::uint64_t last_modified = 0;  // ms since the Unix epoch, 0 before it
    friend bool operator==(const PickedFile&, const PickedFile&) = default;
};

std::optional<PickedFile> describe_picked_file(const std::string& path);

nlohmann::ordered_json picked_file_json(const PickedFile& file);

}  // namespace ovra
