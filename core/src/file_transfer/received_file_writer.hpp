// Files that the page receives and hands to the host a piece at a time (the desktop program's save):
// open() creates a hidden partial file ".ovra-save-{handle}.part" in "<Downloads>/ovra-transfers"
// and gives its handle, write_at() writes bytes at an offset (pieces may come in any order), finish() moves it under the cleaned name (a
// taken name gets " (n)", n up to 9,999, then "{uuid}-{name}", never replacing a file) and gives the
// path, discard() deletes it. At most `capacity` files are open: opening one more gives up the one
// used least recently (a page that went away leaves its files behind). Thread-safe; blocking (run on
// blocking threads). Failure texts: "無法取得下載資料夾: {e}", "無法建立接收資料夾: {e}",
// "無法儲存接收檔案: {e}", "接收檔案不存在或已結束" for an unknown handle.
#pragma once

#include "engine/core_error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace ovra {

class ReceivedFileWriters {
public:
    static constexpr std::size_t kDefaultCapacity = 16;
    explicit ReceivedFileWriters(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    ~ReceivedFileWriters();
    ReceivedFileWriters(const ReceivedFileWriters&) = delete;
    ReceivedFileWriters& operator=(const ReceivedFileWriters&) = delete;

    TextResult<std::string> open(std::string_view name);
    // The file's length after the write (the end of the furthest piece written).
    TextResult<std::uint64_t> write_at(std::string_view handle, std::uint64_t offset, std::span<const std::uint8_t> bytes);
    TextResult<std::filesystem::path> finish(std::string_view handle);
    void discard(std::string_view handle);

    std::size_t open_count() const;

private:
    struct Entry;
    std::shared_ptr<Entry> find(std::string_view handle);
    std::shared_ptr<Entry> take(std::string_view handle);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
    std::uint64_t uses_ = 0;
};

}  // namespace ovra
