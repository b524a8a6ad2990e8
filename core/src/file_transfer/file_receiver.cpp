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
#include <functional>
#include <mutex>
#include <iostream>
#include <limits>

namespace ovra {

namespace ft = file_transfer;

namespace {

constexpr std::string_view kCompletePathPrefix = "Downloads/ovra-transfers/";
constexpr std::string_view kTakenOver = "another transfer of the same file took it over";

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

constexpr int kPartialFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A name as log lines print it: control characters shown as "_".
std::string printable(std::string_view name) { return ft::replace_reserved_chars(name); }

}  // namespace

// A partial file found at a start, opened and claimed (none: the transfer starts afresh).
struct FileReceiver::Partial {
    platform::UniqueFd fd;
    std::uint64_t length = 0;
    std::shared_ptr<ft::PartialClaim> claim;
    ClaimNote note;
};

// The direct reply, shared with the take-over callbacks of this receiver's claims (they run on the
// taking receiver's thread).
struct FileReceiver::Notice {
    std::mutex mutex;
    std::function<void(std::string)> send;

    bool can_send() {
        std::lock_guard lock(mutex);
        return bool(send);
    }
    void tell(std::string text) {
        std::function<void(std::string)> to;
        {
            std::lock_guard lock(mutex);
            to = send;
        }
        if (to) to(std::move(text));
    }
};

FileReceiver::FileReceiver(std::optional<std::filesystem::path> receive_base, std::shared_ptr<ReorderBudget> budget,
                           std::shared_ptr<ft::LeftPartials> left)
    : receive_base_(std::move(receive_base)),
      budget_(budget ? std::move(budget) : std::make_shared<ReorderBudget>()),
      left_(left ? std::move(left) : std::make_shared<ft::LeftPartials>()),
      notice_(std::make_shared<Notice>()) {}

// The partial file of a transfer still open stays for a later start (its sender may come back on
// another channel or in the next session), on the session's account of files left behind.
FileReceiver::~FileReceiver() { leave_partial(); }

void FileReceiver::set_direct_reply(std::function<void(std::string)> send) {
    std::lock_guard lock(notice_->mutex);
    notice_->send = std::move(send);
}

void FileReceiver::handle_control(std::string_view text) {
    auto parsed = ft::parse_control_message(text);
    if (!parsed) return;
    notice_take_over();
    if (auto* start_msg = std::get_if<ft::message::Start>(&*parsed)) {
        start(*start_msg);
    } else if (auto* end = std::get_if<ft::message::End>(&*parsed)) {
        if (!applies_to_current(end->id)) return;
        end_seen_ = true;
        finalize();
    } else if (auto* cancel = std::get_if<ft::message::Cancel>(&*parsed)) {
        if (!applies_to_current(cancel->id)) return;
        remove_own_partial();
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
        return cancel_start(m, {"download directory is unavailable", "the download folder is unavailable"});
    }
    folder /= ft::kTransferFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return cancel_start(m, {"failed to create receive directory " + folder.string() + ": " + ec.message(),
                                "cannot create the receive folder: " + ec.message()});
    }
    ft::sweep_stale_partials_at_times(folder);

    const std::string cleaned = ft::sanitize_file_name(m.name);
    std::string file_name = ft::kReceiverNameSearch.stored_name(cleaned);
    const int final_index = ft::first_free_name(folder, file_name, ft::kReceiverNameSearch);
    const auto final_path = folder / ft::kReceiverNameSearch.candidate(file_name, final_index);

    const std::string key = m.fingerprint && !m.fingerprint->empty() ? ft::sanitize_file_name(*m.fingerprint)
                                                                     : cleaned + "-" + std::to_string(m.size);
    const auto part_path = folder / ft::partial_file_name(key);

    auto kept = open_existing(part_path, m.size, m.id);
    if (!kept) return cancel_start(m, kept.error());
    if (const auto needed = m.size - kept->length, available = free_bytes(folder); needed > available) {
        const std::string shortfall = std::to_string(needed) + " bytes needed, " + std::to_string(available) + " available";
        *kept = Partial{};  // the file stays as found
        return cancel_start(m, {"not enough free space in " + folder.string() + ": " + shortfall,
                                "not enough free space: " + shortfall});
    }

    retire_current(kept->claim ? std::optional(kept->claim->file()) : std::nullopt);
    file_ = std::move(kept->fd);
    claim_ = std::move(kept->claim);
    claim_note_ = std::move(kept->note);
    open_ = true;
    id_ = m.id;
    folder_ = folder;
    final_path_ = final_path;
    final_index_ = final_index;
    part_path_ = part_path;
    name_ = cleaned;
    file_name_ = std::move(file_name);
    size_ = m.size;
    received_ = last_progress_ = kept->length;
    queue(ft::resume_message(id_, received_));
    std::cout << "[file-transfer] Started receiving file: Some(" << debug_quote(final_path.string()) << ") ("
              << received_ << " / " << size_ << " bytes)" << std::endl;
}

// The bytes an existing partial file holds, with the file opened and claimed (taken over from any
// receiver that has it open, which writes no more once this returns). One that holds nothing, or
// more than `size`, is removed: the transfer starts afresh and creates its file with its first byte.
// Anything but a regular file there (a planted link, a FIFO) is refused.
std::expected<FileReceiver::Partial, FileReceiver::Failure> FileReceiver::open_existing(
    const std::filesystem::path& part, std::uint64_t size, const std::optional<std::string>& id) {
    const auto refused = [&](const std::string& error) {
        return std::unexpected(Failure{open_failure(part, error), "cannot open the partial file: " + error});
    };
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return Partial{};
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    platform::UniqueFd fd(::open(part.c_str(), kPartialFlags));
    if (!fd) return refused(ft::errno_text(errno));
    if (::fstat(fd.get(), &st) != 0) return refused(ft::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");
    // This receiver's own transfer of the file keeps its claim for the new id; any other holder
    // loses it.
    Partial kept{std::move(fd), 0, nullptr, std::make_shared<std::optional<std::string>>(id)};
    if (claim_ && claim_->file() == ft::FileIdentity{st.st_dev, st.st_ino} &&
        claim_->with_held([&] { *claim_note_ = id; })) {
        kept.claim = claim_;
        kept.note = claim_note_;
    } else {
        kept.claim = claim(kept.fd.get(), kept.note);
    }
    if (!kept.claim || ::fstat(kept.fd.get(), &st) != 0) return refused(ft::errno_text(errno));
    kept.length = static_cast<std::uint64_t>(st.st_size);  // measured once no one else writes
    if (kept.length > 0 && kept.length <= size) return kept;
    kept.claim->with_held([&] {
        if (ft::identity_at(part) == kept.claim->file()) ::unlink(part.c_str());
    });
    return Partial{};
}

std::shared_ptr<ft::PartialClaim> FileReceiver::claim(int fd, const ClaimNote& note) {
    return ft::claim_partial(fd, [notice = notice_, note] { notice->tell(ft::cancel_message(*note, kTakenOver)); });
}

void FileReceiver::cancel_start(const ft::message::Start& m, const Failure& failure) {
    std::cerr << "[file-transfer] Failed to start receiving " << printable(m.name) << ": " << failure.log << std::endl;
    leave_partial();
    queue(ft::cancel_message(m.id, failure.reason));
}

// Ends the open transfer for a new start: its partial file goes unless it is `kept`, the file the
// new start continues.
void FileReceiver::retire_current(const std::optional<ft::FileIdentity>& kept) {
    if (open_ && claim_ && (!kept || claim_->file() != *kept)) remove_own_partial();
    reset();
}

// Another receiver took the partial file over: this transfer ends without touching the file. Its
// sender has heard of it through the direct reply, or hears now.
bool FileReceiver::notice_take_over() {
    if (!claim_ || !claim_->taken()) return false;
    std::cerr << "[file-transfer] Another transfer took over the partial file of "
              << printable(name_.value_or(std::string(ft::kFallbackFileName))) << std::endl;
    if (!notice_->can_send()) queue(ft::cancel_message(id_, kTakenOver));
    reset();
    return true;
}

// Removes the partial file this receiver holds, while its name still names it.
void FileReceiver::remove_own_partial() {
    if (!file_ || !claim_ || !part_path_) return;
    claim_->with_held([&] {
        if (ft::identity_at(*part_path_) == claim_->file()) ::unlink(part_path_->c_str());
    });
}

// Ends the transfer and keeps its partial file for a later resume: on the session's account when
// this receiver wrote into it; one that holds no byte goes.
void FileReceiver::leave_partial() {
    std::optional<std::pair<std::filesystem::path, ft::FileIdentity>> left;
    if (file_ && received_ == 0) {
        remove_own_partial();
    } else if (wrote_ && file_ && claim_ && !claim_->taken() && part_path_) {
        left.emplace(*part_path_, claim_->file());
    }
    reset();  // lets go of the claim first: the account counts only files no one holds
    if (left) left_->left(left->first, left->second);
}

// The partial file of a transfer that has none yet, created new (the first write fills it).
bool FileReceiver::create_partial() {
    auto made = ft::create_new_file(*part_path_);
    if (made && made->taken) {
        write_failed({open_failure(*part_path_, "another file appeared under its name"),
                      "the partial file is in use by another transfer"});
        return false;
    }
    auto note = std::make_shared<std::optional<std::string>>(id_);
    std::shared_ptr<ft::PartialClaim> held = made ? claim(made->fd.get(), note) : nullptr;
    if (!held) {
        const std::string error = made ? ft::errno_text(errno) : made.error();
        write_failed({open_failure(*part_path_, error), "cannot create the partial file: " + error});
        return false;
    }
    file_ = std::move(made->fd);
    claim_ = std::move(held);
    claim_note_ = std::move(note);
    return true;
}

void FileReceiver::handle_chunk(std::vector<std::uint8_t> message) {
    if (notice_take_over() || !open_) return;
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
    TextResult<void> written;
    if (!claim_->with_held([&] { written = ft::write_all_at(file_.get(), received_, piece.bytes().subspan(skip)); })) {
        notice_take_over();
        return false;
    }
    if (!written) {
        write_failed({written.error(), "cannot write the file: " + written.error()});
        return false;
    }
    wrote_ = true;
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

// The transfer ends with a cancel that says why; the partial file keeps its bytes for a later
// resume (one that got none goes).
void FileReceiver::write_failed(const Failure& failure) {
    std::cerr << "[file-transfer] Failed to write binary chunk: " << failure.log << std::endl;
    const auto id = id_;
    leave_partial();
    queue(ft::cancel_message(id, failure.reason));
}

void FileReceiver::queue_progress_when_due() {
    const std::uint64_t grown = received_ > last_progress_ ? received_ - last_progress_ : 0;
    if (received_ != size_ && grown <= kProgressStep) return;
    last_progress_ = received_;
    queue(ft::progress_message(id_, name_, received_, size_));
}

// The partial file goes under its final name only when it is still the very file this receiver
// wrote, under its name, holding exactly the bytes received; the check and the rename happen under
// the claim, so no take-over comes between them.
void FileReceiver::finalize() {
    if (!end_seen_ || received_ != size_ || !final_path_ || !part_path_) return;
    if (open_ && !file_ && !create_partial()) return;  // an empty file gets its partial file now
    if (!file_ || !claim_) return;
    open_ = false;
    const auto part = *part_path_;
    std::optional<Failure> failure;
    const bool held = claim_->with_held([&] {
        struct stat st {};
        if (::fstat(file_.get(), &st) != 0) {
            const std::string error = ft::errno_text(errno);
            failure = Failure{error, "cannot save the file: " + error};
        } else if (ft::identity_at(part) != claim_->file()) {
            failure = Failure{"the partial file was moved or replaced", "the partial file was moved or replaced"};
        } else if (static_cast<std::uint64_t>(st.st_size) != size_) {
            failure = Failure{"the partial file holds " + std::to_string(st.st_size) + " bytes for " +
                                  std::to_string(size_) + " received",
                              "the partial file was changed by another writer"};
        } else if (auto placed = ft::place_under_free_name(
                       *folder_, file_name_, ft::kReceiverNameSearch, final_index_,
                       [&part](const std::filesystem::path& to) { return ft::rename_no_replace(part, to); });
                   !placed) {
            failure = Failure{placed.error(), "cannot save the file: " + placed.error()};
        } else {
            final_path_ = *placed;
        }
    });
    if (!held) {
        notice_take_over();
        return;
    }
    if (failure) return save_failed(*failure);
    std::cout << "[file-transfer] Finished receiving file: " << final_path_->string() << std::endl;
    std::string saved_name = final_path_->filename().string();
    if (saved_name.empty()) saved_name = std::string(ft::kFallbackFileName);
    completed_ = ReceivedFile{saved_name, *final_path_, received_};
    queue(ft::complete_message(id_, name_, std::string(kCompletePathPrefix) + saved_name, received_));
    reset();
}

// The sender hears at once that the file was not saved; the partial file stays, so a later start
// of the same file resumes it whole and saves it then.
void FileReceiver::save_failed(const Failure& failure) {
    std::cerr << "[file-transfer] Failed to finalize " << final_path_->string() << ": " << failure.log << std::endl;
    const auto id = id_;
    leave_partial();
    queue(ft::cancel_message(id, failure.reason));
}

void FileReceiver::reset() {
    open_ = false;
    wrote_ = false;
    id_.reset();
    claim_.reset();
    claim_note_.reset();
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
