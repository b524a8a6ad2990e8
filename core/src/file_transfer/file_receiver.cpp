#include "file_transfer/file_receiver.hpp"

#include "engine/core_error.hpp"
#include "file_transfer/file_io.hpp"
#include "file_transfer/names.hpp"
#include "file_transfer/receive_folder.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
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

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0f];
    }
    return out;
}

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

// The length of an existing partial file (0 when there is none; one longer than `size` is deleted).
// Anything but a regular file there (a planted link, a FIFO) is refused.
TextResult<std::uint64_t> kept_length(const std::filesystem::path& part, std::uint64_t size) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) return std::unexpected(open_failure(part, "not a regular file"));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length <= size) return length;
    ::unlink(part.c_str());
    return 0;
}

// The open partial file and the bytes it holds (measured again on the open file).
struct OpenedPartial {
    platform::UniqueFd fd;
    std::uint64_t kept = 0;
};

TextResult<OpenedPartial> open_partial(const std::filesystem::path& part, std::uint64_t size, std::uint64_t kept) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (kept == 0 ? O_TRUNC : 0);
    platform::UniqueFd fd(::open(part.c_str(), flags, 0666));
    if (!fd) return std::unexpected(open_failure(part, ft::errno_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(open_failure(part, ft::errno_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(open_failure(part, "not a regular file"));
    kept = static_cast<std::uint64_t>(st.st_size);
    if (kept > size) {
        if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(open_failure(part, ft::errno_text(errno)));
        kept = 0;
    }
    return OpenedPartial{std::move(fd), kept};
}

// A name as log lines print it: control characters shown as "_".
std::string printable(std::string_view name) { return ft::replace_reserved_chars(name); }

}  // namespace

std::string partial_file_name(std::string_view key) {
    std::string name = "." + std::string(key) + ".part";
    if (name.size() <= ft::kMaxNameBytes) return name;
    return "." + sha256_hex(key) + ".part";
}

FileReceiver::FileReceiver(std::optional<std::filesystem::path> receive_base, std::size_t reorder_buffer_cap)
    : receive_base_(std::move(receive_base)), reorder_cap_(reorder_buffer_cap) {}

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

    const std::string cleaned = ft::sanitize_file_name(m.name);
    std::string file_name = ft::fit_name_length(cleaned, ft::kReceiverNameSearch.name_budget());
    const int final_index = ft::first_free_name(folder, file_name, ft::kReceiverNameSearch);
    const auto final_path = folder / ft::kReceiverNameSearch.candidate(file_name, final_index);

    const std::string key = m.fingerprint && !m.fingerprint->empty() ? ft::sanitize_file_name(*m.fingerprint)
                                                                     : cleaned + "-" + std::to_string(m.size);
    const auto part_path = folder / partial_file_name(key);

    const auto kept = kept_length(part_path, m.size);
    if (!kept) return cancel_start(m, kept.error());
    if (const auto needed = m.size - *kept, available = free_bytes(folder); needed > available) {
        return cancel_start(m, "not enough free space in " + folder.string() + ": " + std::to_string(needed) +
                                   " bytes needed, " + std::to_string(available) + " available");
    }
    auto opened = open_partial(part_path, m.size, *kept);
    if (!opened) return cancel_start(m, opened.error());

    reset();
    file_ = std::move(opened->fd);
    id_ = m.id;
    folder_ = folder;
    final_path_ = final_path;
    final_index_ = final_index;
    part_path_ = part_path;
    name_ = cleaned;
    file_name_ = std::move(file_name);
    size_ = m.size;
    received_ = last_progress_ = opened->kept;
    queue(ft::resume_message(id_, received_));
    std::cout << "[file-transfer] Started receiving file: Some(" << debug_quote(final_path.string()) << ") ("
              << received_ << " / " << size_ << " bytes)" << std::endl;
}

void FileReceiver::cancel_start(const ft::message::Start& m, const std::string& reason) {
    std::cerr << "[file-transfer] Failed to start receiving " << printable(m.name) << ": " << reason << std::endl;
    reset();
    queue(ft::cancel_message(m.id));
}

void FileReceiver::handle_chunk(std::vector<std::uint8_t> message) {
    if (!file_) return;
    if (auto frame = ft::parse_frame_header(message)) {
        write_chunk(frame->offset, Piece{std::move(message), ft::kFrameHeaderSize, frame->length});
    } else {
        const std::size_t length = message.size();
        write_chunk(received_, Piece{std::move(message), 0, length});
    }
}

void FileReceiver::write_chunk(std::uint64_t offset, Piece piece) {
    if (offset >= size_ || !file_) return;
    piece.length = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, piece.length));
    if (piece.length == 0) return;
    if (offset <= received_) {
        if (!append_at_count(offset, piece)) return;
        drain_held();
        if (!file_) return;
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
    const auto skip = static_cast<std::size_t>(received_ - offset);
    if (auto written = ft::write_all_at(file_.get(), received_, piece.bytes().subspan(skip)); !written) {
        write_failed(written.error());
        return false;
    }
    received_ = end;
    return true;
}

void FileReceiver::hold(std::uint64_t offset, Piece piece) {
    auto it = pending_.find(offset);
    const std::size_t replaced = it == pending_.end() ? 0 : it->second.length;
    if (piece.length <= replaced) return;
    if (pending_bytes_ - replaced + piece.length > reorder_cap_) {
        if (!reported_full_buffer_) {
            std::cerr << "[file-transfer] Reorder buffer full, dropping frames ahead of " << received_ << std::endl;
            reported_full_buffer_ = true;
        }
        return;
    }
    pending_bytes_ = pending_bytes_ - replaced + piece.length;
    peak_pending_bytes_ = std::max(peak_pending_bytes_, pending_bytes_);
    pending_.insert_or_assign(offset, std::move(piece));
}

void FileReceiver::drain_held() {
    while (file_ && !pending_.empty() && pending_.begin()->first <= received_) {
        auto node = pending_.extract(pending_.begin());
        pending_bytes_ -= node.mapped().length;
        append_at_count(node.key(), node.mapped());
    }
}

void FileReceiver::write_failed(const std::string& error) {
    std::cerr << "[file-transfer] Failed to write binary chunk: " << error << std::endl;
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
    pending_.clear();
    pending_bytes_ = 0;
    reported_full_buffer_ = false;
}

}  // namespace ovra
