#include "file_transfer/file_receiver.hpp"

#include "engine/core_error.hpp"
#include "file_transfer/file_io.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/partial_files.hpp"
#include "file_transfer/receive_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <limits>

namespace ovra {

namespace ft = file_transfer;

namespace {

constexpr std::string_view kCompletePathPrefix = "Downloads/ovra-transfers/";

std::uint64_t free_bytes(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t blocks = vfs.f_bavail;
    const std::uint64_t unit = vfs.f_frsize;
    if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * unit;
}

std::string open_failure(const std::filesystem::path& part, const std::string& error) {
    return "failed to open receive file " + part.string() + ": " + error;
}

// The bytes an existing partial file holds (0 when there is none). One that holds nothing, or more
// than `size`, is removed: the transfer starts afresh and creates its file with its first byte.
// Anything but a regular file there (a planted link, a FIFO) is refused.
TextResult<std::uint64_t> kept_length(const std::filesystem::path& part, std::uint64_t size) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) return std::unexpected(open_failure(part, "not a regular file"));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length > 0 && length <= size) return length;
    ::unlink(part.c_str());
    return 0;
}

constexpr int kPartialFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// The partial file opened for writing, refused unless it is a regular file; `length`: its size.
struct OpenedPartial {
    platform::UniqueFd fd;
    std::uint64_t length = 0;
};

TextResult<OpenedPartial> open_partial(const std::filesystem::path& part, int flags) {
    platform::UniqueFd fd(::open(part.c_str(), kPartialFlags | flags, 0666));
    if (!fd) return std::unexpected(open_failure(part, ft::errno_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(open_failure(part, ft::errno_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(open_failure(part, "not a regular file"));
    return OpenedPartial{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// A name as log lines print it: control characters shown as "_".
std::string printable(std::string_view name) { return ft::replace_reserved_chars(name); }

}  // namespace

FileReceiver::FileReceiver(std::optional<std::filesystem::path> receive_base, std::shared_ptr<ReorderBudget> budget)
    : receive_base_(std::move(receive_base)),
      budget_(budget ? std::move(budget) : std::make_shared<ReorderBudget>()) {}

// The partial file of a transfer still open stays for a later start (its sender may come back on
// another channel); only the reorder buffer's reservation goes back to the session.
FileReceiver::~FileReceiver() { release_held(); }

void FileReceiver::handle_control(std::string_view text) {
    auto parsed = ft::parse_control_message(text);
    if (!parsed) return;
    if (auto* start_msg = std::get_if<ft::message::Start>(&*parsed)) {
        start(*start_msg);
    } else if (auto* end = std::get_if<ft::message::End>(&*parsed)) {
        if (!applies_to_current(end->id)) return;
        end_seen_ = true;
        finalize();
    } else if (auto* cancel = std::get_if<ft::message::Cancel>(&*parsed)) {
        if (!applies_to_current(cancel->id)) return;
        if (part_path_) ::unlink(part_path_->c_str());
        reset();
    }
}

bool FileReceiver::applies_to_current(const std::optional<std::string>& message_id) const {
    return !message_id || !id_ || *message_id == *id_;
}

void FileReceiver::start(const ft::message::Start& m) {
    std::filesystem::path folder;
    if (receive_base_) {
        folder = *receive_base_;
    } else if (auto downloads = ft::downloads_folder()) {
        folder = *downloads;
    } else {
        return cancel_start(m, "download directory is unavailable");
    }
    folder /= ft::kTransferFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return cancel_start(m, "failed to create receive directory " + folder.string() + ": " + ec.message());
    ft::sweep_stale_partials_at_times(folder);

    const std::string cleaned = ft::sanitize_file_name(m.name);
    std::string file_name = ft::kReceiverNameSearch.stored_name(cleaned);
    const int final_index = ft::first_free_name(folder, file_name, ft::kReceiverNameSearch);
    const auto final_path = folder / ft::kReceiverNameSearch.candidate(file_name, final_index);

    const std::string key = m.fingerprint && !m.fingerprint->empty() ? ft::sanitize_file_name(*m.fingerprint)
                                                                     : cleaned + "-" + std::to_string(m.size);
    const auto part_path = folder / ft::partial_file_name(key);

    const auto kept = kept_length(part_path, m.size);
    if (!kept) return cancel_start(m, kept.error(), part_path);
    if (const auto needed = m.size - *kept, available = free_bytes(folder); needed > available) {
        return cancel_start(m,
                            "not enough free space in " + folder.string() + ": " + std::to_string(needed) +
                                " bytes needed, " + std::to_string(available) + " available",
                            part_path);
    }
    OpenedPartial opened;
    if (*kept > 0) {
        auto existing = open_partial(part_path, 0);
        if (!existing) return cancel_start(m, existing.error(), part_path);
        opened = std::move(*existing);
        if (opened.length > m.size) {  // it grew since it was measured
            opened = {};
            ::unlink(part_path.c_str());
        }
    }

    retire_current(part_path);
    created_ = bool(opened.fd);
    file_ = std::move(opened.fd);
    open_ = true;
    id_ = m.id;
    folder_ = folder;
    final_path_ = final_path;
    final_index_ = final_index;
    part_path_ = part_path;
    name_ = cleaned;
    file_name_ = std::move(file_name);
    size_ = m.size;
    received_ = last_progress_ = opened.length;
    queue(ft::resume_message(id_, received_));
    std::cout << "[file-transfer] Started receiving file: Some(" << debug_quote(final_path.string()) << ") ("
              << received_ << " / " << size_ << " bytes)" << std::endl;
}

void FileReceiver::cancel_start(const ft::message::Start& m, const std::string& reason,
                                const std::optional<std::filesystem::path>& part_path) {
    std::cerr << "[file-transfer] Failed to start receiving " << printable(m.name) << ": " << reason << std::endl;
    retire_current(part_path);
    queue(ft::cancel_message(m.id));
}

// Ends the open transfer for a new start: its partial file goes unless it is `kept_part`, the one
// the new start continues.
void FileReceiver::retire_current(const std::optional<std::filesystem::path>& kept_part) {
    if (open_ && created_ && part_path_ && part_path_ != kept_part) ::unlink(part_path_->c_str());
    reset();
}

// The partial file of a transfer that has none yet, created empty (the first write fills it).
bool FileReceiver::create_partial() {
    auto made = open_partial(*part_path_, O_CREAT | O_TRUNC);
    if (!made) {
        write_failed(made.error());
        return false;
    }
    file_ = std::move(made->fd);
    created_ = true;
    return true;
}

void FileReceiver::handle_chunk(std::vector<std::uint8_t> message) {
    if (!open_) return;
    if (auto frame = ft::parse_frame_header(message)) {
        write_chunk(frame->offset, Piece{std::move(message), ft::kFrameHeaderSize, frame->length});
    } else {
        const std::size_t length = message.size();
        write_chunk(received_, Piece{std::move(message), 0, length});
    }
}

void FileReceiver::write_chunk(std::uint64_t offset, Piece piece) {
    if (offset >= size_ || !open_) return;
    piece.length = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, piece.length));
    if (piece.length == 0) return;
    if (offset <= received_) {
        if (!append_at_count(offset, piece)) return;
        drain_held();
        if (!open_) return;
    } else {
        hold(offset, std::move(piece));
    }
    queue_progress_when_due();
    finalize();
}

// Writes the part of `piece` (at `offset` <= received_) that lies past the contiguous count.
bool FileReceiver::append_at_count(std::uint64_t offset, const Piece& piece) {
    const std::uint64_t end = offset + piece.length;
    if (end <= received_) return true;  // held already
    if (!file_ && !create_partial()) return false;
    const auto skip = static_cast<std::size_t>(received_ - offset);
    if (auto written = ft::write_all_at(file_.get(), received_, piece.bytes().subspan(skip)); !written) {
        write_failed(written.error());
        return false;
    }
    received_ = end;
    return true;
}

// A frame ahead of the count waits with its declared bytes only: a message that carries more is
// copied down to them, so what the budget is charged is what stays in memory.
void FileReceiver::hold(std::uint64_t offset, Piece piece) {
    auto it = pending_.find(offset);
    if (it != pending_.end() && piece.length <= it->second.length) return;
    constexpr std::size_t kKeptSlack = ft::kFrameHeaderSize + 48;
    if (piece.storage.capacity() > piece.length + kKeptSlack) {
        const auto bytes = piece.bytes();
        piece.storage = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        piece.begin = 0;
    }
    piece.cost = piece.storage.capacity() + kHeldEntryOverhead;
    if (!budget_->try_reserve(piece.cost)) {
        if (!reported_full_buffer_) {
            std::cerr << "[file-transfer] Reorder buffer full, dropping frames ahead of " << received_ << std::endl;
            reported_full_buffer_ = true;
        }
        return;
    }
    held_cost_ += piece.cost;
    if (it != pending_.end()) {
        held_cost_ -= it->second.cost;
        budget_->release(it->second.cost);
        it->second = std::move(piece);
    } else {
        pending_.emplace(offset, std::move(piece));
    }
    peak_held_cost_ = std::max(peak_held_cost_, held_cost_);
}

void FileReceiver::drain_held() {
    while (open_ && !pending_.empty() && pending_.begin()->first <= received_) {
        auto node = pending_.extract(pending_.begin());
        held_cost_ -= node.mapped().cost;
        budget_->release(node.mapped().cost);
        append_at_count(node.key(), node.mapped());
    }
}

void FileReceiver::release_held() {
    budget_->release(held_cost_);
    held_cost_ = 0;
    pending_.clear();
}

// The transfer ends with a cancel; the partial file keeps its bytes for a later resume (one that
// got none goes).
void FileReceiver::write_failed(const std::string& error) {
    std::cerr << "[file-transfer] Failed to write binary chunk: " << error << std::endl;
    if (created_ && received_ == 0 && part_path_) ::unlink(part_path_->c_str());
    const auto id = id_;
    reset();
    queue(ft::cancel_message(id));
}

void FileReceiver::queue_progress_when_due() {
    const std::uint64_t grown = received_ > last_progress_ ? received_ - last_progress_ : 0;
    if (received_ != size_ && grown <= kProgressStep) return;
    last_progress_ = received_;
    queue(ft::progress_message(id_, name_, received_, size_));
}

void FileReceiver::finalize() {
    if (!end_seen_ || received_ != size_ || !final_path_) return;
    if (open_ && !created_ && !create_partial()) return;  // an empty file gets its partial file now
    open_ = false;
    file_.reset();
    if (part_path_) {
        const auto part = *part_path_;
        auto placed = ft::place_under_free_name(
            *folder_, file_name_, ft::kReceiverNameSearch, final_index_,
            [&part](const std::filesystem::path& to) { return ft::rename_no_replace(part, to); });
        if (!placed) {
            std::cerr << "[file-transfer] Failed to finalize " << final_path_->string() << ": " << placed.error()
                      << std::endl;
            return;
        }
        final_path_ = *placed;
    }
    std::cout << "[file-transfer] Finished receiving file: " << final_path_->string() << std::endl;
    std::string saved_name = final_path_->filename().string();
    if (saved_name.empty()) saved_name = std::string(ft::kFallbackFileName);
    completed_ = ReceivedFile{saved_name, *final_path_, received_};
    queue(ft::complete_message(id_, name_, std::string(kCompletePathPrefix) + saved_name, received_));
    reset();
}

void FileReceiver::reset() {
    open_ = false;
    created_ = false;
    id_.reset();
    file_.reset();
    folder_.reset();
    final_path_.reset();
    part_path_.reset();
    name_.reset();
    file_name_.clear();
    final_index_ = 0;
    received_ = size_ = last_progress_ = 0;
    end_seen_ = false;
    release_held();
    reported_full_buffer_ = false;
}

}  // namespace ovra
