/*
 * Reads a picked file's details from the file system and writes them out as an ordered JSON
 * object.
 */
#include "file_transfer/picked_file.hpp"

#include "engine/utf8.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace ovra {

std::optional<PickedFile> describe_picked_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string name = std::filesystem::path(path).filename().string();
    // Only the last component must be valid UTF-8; invalid bytes in the folders above it are
    // replaced in the path below.
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    std::uint64_t ms = 0;
    if (st.st_mtim.tv_sec >= 0) {
        // Nanoseconds are cut to whole milliseconds: 2 s and 1,999,999 ns give 2001.
        ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    }
    return PickedFile{std::move(name), lossy_utf8(path), static_cast<std::uint64_t>(st.st_size), ms};
}

nlohmann::ordered_json picked_file_json(const PickedFile& file) {
    nlohmann::ordered_json j;
    j["name"] = file.name;
    j["path"] = file.path;
    j["size"] = file.size;
    j["lastModified"] = file.last_modified;
    return j;
}

}  // namespace ovra
