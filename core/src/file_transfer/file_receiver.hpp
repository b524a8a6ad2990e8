// FileReceiver: the host's receiving side of "offset-v1", one transfer at a time. It turns control
// texts and frame data into a file in "<Downloads>/ovra-transfers" and queues the JSON replies
// (resume, progress, complete, cancel) for its caller, which sends them and announces the record
// of a finished file (take_replies / take_completed after every call).
// - Data is written only where it continues the bytes held without a gap (the contiguous count):
//   frames that arrive ahead of it wait in a reorder buffer (capped; a frame past the cap is dropped
//   and comes again through the sender's resume), so the partial file "." + key + ".part" never
//   holds unwritten holes and its length is what a later start resumes from.
// - The partial file is opened without following links and must be a regular file; the final name
//   is taken with a no-replace rename (the next free name on a clash) and the name actually used
//   goes into the complete reply and the record.
// - A start whose remainder does not fit the free space, and a failed write, answer cancel; the
//   partial file stays for a later resume.
// Not thread-safe: the caller holds lock() around every call. The calls do blocking file I/O: run
// them on blocking threads.
#pragma once

#include "engine/async_mutex.hpp"
#include "file_transfer/protocol.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

struct ReceivedFile {
    std::string name;             // the saved file's name
    std::filesystem::path path;   // its full path
    std::uint64_t size = 0;
    friend bool operator==(const ReceivedFile&, const ReceivedFile&) = default;
};

// The progress step and the default reorder-buffer cap.
inline constexpr std::uint64_t kProgressStep = 65'535;
inline constexpr std::size_t kReorderBufferCap = 16 * 1024 * 1024;

class FileReceiver {
public:
    // receive_base: the Downloads folder (nullopt: looked up at each start).
    explicit FileReceiver(std::optional<std::filesystem::path> receive_base,
                          std::size_t reorder_buffer_cap = kReorderBufferCap);
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    Task<AsyncMutex::Lock> lock() { return mutex_.lock(); }

    // One text control message: acts on start, end and cancel; ignores everything else.
    void handle_control(std::string_view text);
    // One frame-data message: a frame goes to its offset, anything else is raw data at the
    // contiguous count.
    void handle_chunk(std::vector<std::uint8_t> message);
    // Finishes the transfer when end was seen and every byte is in.
    void finalize();
    // Forgets the current transfer (the partial file stays); replies and the record stay.
    void reset();

    std::vector<std::string> take_replies() { return std::exchange(replies_, {}); }
    std::optional<ReceivedFile> take_completed() { return std::exchange(completed_, std::nullopt); }

    const std::optional<std::string>& id() const { return id_; }
    bool has_open_file() const { return bool(file_); }
    std::uint64_t received() const { return received_; }
    std::uint64_t size() const { return size_; }
    const std::optional<std::filesystem::path>& part_path() const { return part_path_; }
    const std::optional<std::filesystem::path>& final_path() const { return final_path_; }
    std::size_t reorder_bytes() const { return pending_bytes_; }
    std::size_t peak_reorder_bytes() const { return peak_pending_bytes_; }

private:
    // Payload bytes inside a message that is kept whole.
    struct Piece {
        std::vector<std::uint8_t> storage;
        std::size_t begin = 0;
        std::size_t length = 0;
        std::span<const std::uint8_t> bytes() const { return {storage.data() + begin, length}; }
    };

    void start(const file_transfer::message::Start& m);
    void cancel_start(const file_transfer::message::Start& m, const std::string& reason);
    void write_chunk(std::uint64_t offset, Piece piece);
    bool append_at_count(std::uint64_t offset, const Piece& piece);
    void hold(std::uint64_t offset, Piece piece);
    void drain_held();
    void write_failed(const std::string& error);
    void queue_progress_when_due();
    bool applies_to_current(const std::optional<std::string>& message_id) const;
    void queue(std::string reply) { replies_.push_back(std::move(reply)); }

    AsyncMutex mutex_;
    std::optional<std::filesystem::path> receive_base_;
    std::size_t reorder_cap_;

    platform::UniqueFd file_;
    std::vector<std::string> replies_;
    std::optional<std::string> id_;
    std::optional<std::filesystem::path> folder_;
    std::optional<std::filesystem::path> final_path_;
    std::optional<std::filesystem::path> part_path_;
    std::optional<std::string> name_;       // the cleaned name of the start
    std::string file_name_;                 // the cleaned name cut for the file system
    int final_index_ = 0;                   // which candidate of the name search final_path_ is
    std::optional<ReceivedFile> completed_;
    std::uint64_t received_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t last_progress_ = 0;
    bool end_seen_ = false;
    std::map<std::uint64_t, Piece> pending_;  // frames ahead of the contiguous count
    std::size_t pending_bytes_ = 0;
    std::size_t peak_pending_bytes_ = 0;
    bool reported_full_buffer_ = false;
};

// The partial file's name for a resume key: "." + key + ".part", or a SHA-256 of the key in hex
// in place of the key when that name would pass 255 bytes.
std::string partial_file_name(std::string_view key);

}  // namespace ovra
