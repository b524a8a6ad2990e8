// FileReceiver: the host's receiving side of "offset-v1", one transfer at a time. It turns control
// texts and frame data into a file in "<Downloads>/ovra-transfers" and queues the JSON replies
// (resume, progress, complete, cancel) for its caller, which sends them and announces the record
// of a finished file (take_replies / take_completed after every call).
// - Data is written only where it continues the bytes held without a gap (the contiguous count):
//   frames that arrive ahead of it wait in a reorder buffer, which keeps only their declared bytes
//   and reserves what each really costs from the session's ReorderBudget (a frame the budget cannot
//   take is dropped and comes again through the sender's resume), so the partial file
//   "." + key + ".part" never holds unwritten holes and its length is what a later start resumes from.
// - The partial file is created with the first byte written, and only as a new file (never one
//   truncated); an empty one found is removed; it is opened without following links and must be a
//   regular file. A start that replaces an open transfer with another key removes that transfer's
//   partial file (a sender's new attempt at the same file has the same key and resumes it).
// - One receiver at a time writes a partial file (partial_claims.hpp): a start whose partial file
//   another receiver has open takes it over, and that receiver's sender is told at once with a
//   cancel (through the direct reply, else with its next reply). A receiver only ever removes or
//   renames the file it holds.
// - Partial files left by transfers that broke off stay for a later start; those this receiver wrote
//   go on the session's LeftPartials account, which bounds how many a session leaves, and all are
//   swept once untouched for a week (partial_files.hpp).
// - The final name is taken with a no-replace rename (the next free name on a clash), never in the
//   partial-file shape, and only after the partial file is checked to be the very file written,
//   holding exactly the bytes received; the name actually used goes into the complete reply and the
//   record.
// - A start it cannot prepare, a failed write and a failed save answer at once with a cancel whose
//   "reason" says why (no host path in it); the partial file keeps its bytes for a later resume.
// Not thread-safe: the caller holds lock() around every call. The calls do blocking file I/O: run
// them on blocking threads.
#pragma once

#include "engine/async_mutex.hpp"
#include "file_transfer/left_partials.hpp"
#include "file_transfer/partial_claims.hpp"
#include "file_transfer/protocol.hpp"
#include "file_transfer/reorder_budget.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

inline constexpr std::uint64_t kProgressStep = 65'535;

class FileReceiver {
public:
    // receive_base: the Downloads folder (nullopt: looked up at each start). budget and left: the
    // session's (none: ones of this receiver's own).
    explicit FileReceiver(std::optional<std::filesystem::path> receive_base,
                          std::shared_ptr<ReorderBudget> budget = nullptr,
                          std::shared_ptr<file_transfer::LeftPartials> left = nullptr);
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    Task<AsyncMutex::Lock> lock() { return mutex_.lock(); }

    // Sends a reply at once, from any thread, outside of this receiver's calls: how its sender hears
    // that another receiver took its partial file over. Set once, before the first call.
    void set_direct_reply(std::function<void(std::string)> send);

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
    // A transfer is open for data (its partial file may not exist yet).
    bool has_open_file() const { return open_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t size() const { return size_; }
    const std::optional<std::filesystem::path>& part_path() const { return part_path_; }
    const std::optional<std::filesystem::path>& final_path() const { return final_path_; }
    // What the reorder buffer holds now and held at most, counted as reserved from the budget.
    std::size_t reorder_bytes() const { return held_cost_; }
    std::size_t peak_reorder_bytes() const { return peak_held_cost_; }

    // What a held frame costs beyond its buffer: the map entry and the allocator's headers.
    static constexpr std::size_t kHeldEntryOverhead = 128;

private:
    // Payload bytes inside a message (the whole message while it is only passing through; a held
    // piece keeps no more than a few bytes besides its payload).
    struct Piece {
        std::vector<std::uint8_t> storage;
        std::size_t begin = 0;
        std::size_t length = 0;
        std::size_t cost = 0;  // reserved from the budget while held
        std::span<const std::uint8_t> bytes() const { return {storage.data() + begin, length}; }
    };

    // Why a transfer cannot go on: the log line's detail and the reason the sender is given.
    struct Failure {
        std::string log;
        std::string reason;
    };
    struct Partial;
    struct Notice;

    void start(const file_transfer::message::Start& m);
    std::expected<Partial, Failure> open_existing(const std::filesystem::path& part, std::uint64_t size,
                                                  const std::optional<std::string>& id);
    void retire_current(const std::optional<file_transfer::FileIdentity>& kept);
    using ClaimNote = std::shared_ptr<std::optional<std::string>>;  // the id a take-over cancels
    std::shared_ptr<file_transfer::PartialClaim> claim(int fd, const ClaimNote& note);
    bool notice_take_over();
    void remove_own_partial();
    void leave_partial();
    bool create_partial();
    void cancel_start(const file_transfer::message::Start& m, const Failure& failure);
    void write_chunk(std::uint64_t offset, Piece piece);
    bool append_at_count(std::uint64_t offset, const Piece& piece);
    void hold(std::uint64_t offset, Piece piece);
    void drain_held();
    void release_held();
    void write_failed(const Failure& failure);
    void save_failed(const Failure& failure);
    void queue_progress_when_due();
    bool applies_to_current(const std::optional<std::string>& message_id) const;
    void queue(std::string reply) { replies_.push_back(std::move(reply)); }

    AsyncMutex mutex_;
    std::optional<std::filesystem::path> receive_base_;
    std::shared_ptr<ReorderBudget> budget_;
    std::shared_ptr<file_transfer::LeftPartials> left_;
    std::shared_ptr<Notice> notice_;  // the direct reply, shared with the claims' take-over callbacks

    bool open_ = false;         // a transfer takes data
    bool wrote_ = false;        // this receiver wrote into its partial file
    platform::UniqueFd file_;   // the partial file, once it exists (kept from before, or made by a write)
    std::shared_ptr<file_transfer::PartialClaim> claim_;  // held with file_
    ClaimNote claim_note_;                                 // changed under claim_'s lock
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
    std::size_t held_cost_ = 0;
    std::size_t peak_held_cost_ = 0;
    bool reported_full_buffer_ = false;
};

}  // namespace ovra
