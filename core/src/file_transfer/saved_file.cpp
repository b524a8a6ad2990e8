/*
 * Picks a name for received bytes and writes them to a new file in the transfer folder. The search
 * for a free name only gives a starting number; the exclusive create inside the placing callback
 * decides who owns a name, so a file that turns up between the two is not overwritten.
 */
#include "file_transfer/saved_file.hpp"

#include "file_transfer/file_io.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/receive_folder.hpp"

#include <unistd.h>

namespace ovra {

namespace ft = file_transfer;

std::filesystem::path unique_received_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / ft::kSaveNameSearch.candidate(name, ft::first_free_name(folder, name, ft::kSaveNameSearch));
}

TextResult<std::filesystem::path> save_received_bytes(std::string_view name, std::span<const std::uint8_t> bytes) {
    const std::string cleaned = ft::kSaveNameSearch.stored_name(ft::sanitize_file_name(name));
    auto downloads = ft::downloads_folder();
    if (!downloads) return std::unexpected("無法取得下載資料夾: " + downloads.error());
    const auto folder = *downloads / ft::kTransferFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("無法建立接收資料夾: " + ec.message());

    // The callback has three outcomes: true when stored, false when the name is taken and another
    // should be tried, and an error when creating or writing fails.
    auto create_and_write = [&](const std::filesystem::path& path) -> TextResult<bool> {
        auto created = ft::create_new_file(path);
        if (!created) return std::unexpected(std::move(created.error()));
        if (created->taken) return false;
        if (auto written = ft::write_all_at(created->fd.get(), 0, bytes); !written) {
            // Only a file created by this very call gets here, since a taken name returned above,
            // so the unlink cannot remove someone else's file.
            created->fd.reset();
            ::unlink(path.c_str());
            return std::unexpected(std::move(written.error()));
        }
        return true;
    };
    const int first = ft::first_free_name(folder, cleaned, ft::kSaveNameSearch);
    auto saved = ft::place_under_free_name(folder, cleaned, ft::kSaveNameSearch, first, create_and_write);
    if (!saved) return std::unexpected("無法儲存接收檔案: " + saved.error());
    return *saved;
}

}  // namespace ovra
