/*
 * Keeps a table of partly received files and moves each to its final name or deletes it. open()
 * creates the partial file before entering it in the table; write_at looks the entry up, while
 * finish and discard take it out. Two levels of lock are used: mutex_ guards the table and the use
 * counter, and each entry's own mutex guards its file. Disk work on a file is done without mutex_,
 * so a slow write does not block work on other handles.
 */
#include "file_transfer/received_file_writer.hpp"

#include "engine/uuid.hpp"
#include "file_transfer/file_io.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/receive_folder.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ovra {

namespace ft = file_transfer;

namespace {

constexpr std::string_view kUnknownHandle = "接收檔案不存在或已結束";

}  // namespace

// Shared between the table and running calls, so an entry taken out of the table stays alive until
// the last call lets go. last_use belongs to the table's mutex_, not to the mutex here.
struct ReceivedFileWriters::Entry {
    std::mutex mutex;  // one file operation at a time
    std::string name;  // cleaned, cut to fit the name search
    std::filesystem::path folder;
    std::filesystem::path part;
    platform::UniqueFd fd;
    std::uint64_t length = 0;
    std::uint64_t last_use = 0;
    bool gone = false;

    // Call with the entry's mutex held, once it is shared. After a successful finish gone is
    // already set, so nothing is unlinked; a second call does nothing more.
    void remove() {
        fd.reset();
        if (!gone) ::unlink(part.c_str());
        gone = true;
    }
};

ReceivedFileWriters::~ReceivedFileWriters() {
    for (auto& [handle, entry] : entries_) {
        std::lock_guard file(entry->mutex);
        entry->remove();
    }
}

TextResult<std::string> ReceivedFileWriters::open(std::string_view name) {
    auto entry = std::make_shared<Entry>();
    entry->name = ft::kSaveNameSearch.stored_name(ft::sanitize_file_name(name));
    auto downloads = ft::downloads_folder();
    if (!downloads) return std::unexpected("無法取得下載資料夾: " + downloads.error());
    entry->folder = *downloads / ft::kTransferFolderName;
    std::error_code ec;
    std::filesystem::create_directories(entry->folder, ec);
    if (ec) return std::unexpected("無法建立接收資料夾: " + ec.message());
    std::string handle = random_uuid_v4();
    entry->part = entry->folder / (".ovra-save-" + handle + ".part");
    auto created = ft::create_new_file(entry->part);
    if (!created) return std::unexpected("無法儲存接收檔案: " + created.error());
    // A partial file that already exists is reported as an error, so another file's content is not
    // taken over.
    if (created->taken) return std::unexpected("無法儲存接收檔案: " + ft::errno_text(EEXIST));
    entry->fd = std::move(created->fd);

    std::shared_ptr<Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        entry->last_use = ++uses_;
        // With a capacity of 16, the 17th open gives up the entry with the smallest use number.
        if (entries_.size() >= capacity_) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                           [](const auto& a, const auto& b) { return a.second->last_use < b.second->last_use; });
            evicted = oldest->second;
            entries_.erase(oldest);
        }
        entries_.emplace(handle, entry);
    }
    // The removal waits for a write still running on that entry, so it happens after mutex_ has
    // been released.
    if (evicted) {
        std::lock_guard file(evicted->mutex);
        evicted->remove();
    }
    return handle;
}

// A lookup counts as a use, so a file that is being written moves away from eviction.
std::shared_ptr<ReceivedFileWriters::Entry> ReceivedFileWriters::find(std::string_view handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return nullptr;
    it->second->last_use = ++uses_;
    return it->second;
}

// Looking up and erasing under one lock means that only one caller gets the entry; a second finish
// or discard finds nothing.
std::shared_ptr<ReceivedFileWriters::Entry> ReceivedFileWriters::take(std::string_view handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return nullptr;
    auto entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

TextResult<std::uint64_t> ReceivedFileWriters::write_at(std::string_view handle, std::uint64_t offset,
                                                        std::span<const std::uint8_t> bytes) {
    auto entry = find(handle);
    if (!entry) return std::unexpected(std::string(kUnknownHandle));
    std::lock_guard file(entry->mutex);
    // Between find and this lock another thread may have finished, discarded or evicted the file,
    // so its descriptor may be closed already.
    if (entry->gone) return std::unexpected(std::string(kUnknownHandle));
    if (auto written = ft::write_all_at(entry->fd.get(), offset, bytes); !written)
        return std::unexpected("無法儲存接收檔案: " + written.error());
    // Pieces may leave gaps or overlap: 100 bytes at offset 200 give 300, and 50 bytes at offset 0
    // afterwards still give 300.
    entry->length = std::max(entry->length, offset + bytes.size());
    return entry->length;
}

TextResult<std::filesystem::path> ReceivedFileWriters::finish(std::string_view handle) {
    auto entry = take(handle);
    if (!entry) return std::unexpected(std::string(kUnknownHandle));
    std::lock_guard file(entry->mutex);
    if (entry->gone) return std::unexpected(std::string(kUnknownHandle));
    entry->fd.reset();
    auto move_to = [&](const std::filesystem::path& path) { return ft::rename_no_replace(entry->part, path); };
    const int first = ft::first_free_name(entry->folder, entry->name, ft::kSaveNameSearch);
    auto placed = ft::place_under_free_name(entry->folder, entry->name, ft::kSaveNameSearch, first, move_to);
    // The handle has already left the table, so no later call could reach the partial file; it is
    // deleted here.
    if (!placed) {
        entry->remove();
        return std::unexpected("無法儲存接收檔案: " + placed.error());
    }
    // A write that found the entry earlier and is waiting for its mutex sees this and reports an
    // unknown handle.
    entry->gone = true;
    return *placed;
}

// An unknown handle is ignored, so discarding after finish is harmless and leaves the finished
// file in place.
void ReceivedFileWriters::discard(std::string_view handle) {
    auto entry = take(handle);
    if (!entry) return;
    std::lock_guard file(entry->mutex);
    entry->remove();
}

std::size_t ReceivedFileWriters::open_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ovra
