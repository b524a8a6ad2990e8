// A send of bytes that the page hands to the host a piece at a time (the desktop program's host
// role sending a file chosen in the page): the same "offset-v1" send as send_selected_file_to_client,
// without the whole file in memory.
// - start(name, size, modified_ms): start on the transfer channel with the fingerprint of the cleaned
//   name, the size and the modification time in seconds; registers the send and waits for the
//   receiver's resume (600 x 50 ms, then 0). Gives the id and the offset to go on from (at most size).
// - piece(id, offset, bytes): bytes that begin where the pieces before them end (the first at the
//   resume offset) and stay within the size; sent as frames of at most 61,424 bytes over the lanes
//   like every host send, each waiting for its lane's buffer. The page has several pieces on their
//   way at once and their calls may begin in any order: a piece that lies ahead waits until the
//   pieces before it are sent (or the send fails or is forgotten).
// - finish(id): once every byte was handed over: end, and the wait for complete.
// A cancel mark (cancel_active_file_transfer, or a cancel from the receiver) stops the send at its
// next piece or in its waits with "file_transfer_cancelled_by_user". A send that fails or finishes is
// forgotten; at most `capacity` sends are open, and starting one more cancels the oldest.
// Failure texts besides the sender's own: "傳送不存在或已結束", "檔案片段位置不符: {offset} (預期 {expected})",
// "檔案片段超出檔案大小: {end} > {size}".
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"
#include "file_transfer/file_sending.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovra {

struct StreamedSendStart {
    std::string id;
    std::uint64_t offset = 0;
};

class StreamedSends {
public:
    static constexpr std::size_t kDefaultCapacity = 8;
    explicit StreamedSends(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    Task<TextResult<StreamedSendStart>> start(App& app, std::string name, std::uint64_t size, std::uint64_t modified_ms,
                                             SendTiming timing = {});
    Task<TextResult<void>> piece(App& app, std::string id, std::uint64_t offset, std::vector<std::uint8_t> bytes,
                                 SendTiming timing = {});
    Task<TextResult<void>> finish(App& app, std::string id, SendTiming timing = {});

    std::size_t open_count() const;

private:
    struct Send;
    std::shared_ptr<Send> claim(const std::string& id);
    Task<std::shared_ptr<Send>> take_turn(const std::string& id, std::uint64_t offset);
    void release(Send& send);
    void forget(const std::string& id);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Send>> sends_;
    WaitList turns_{mutex_};  // pieces waiting for the ones before them
    std::uint64_t started_ = 0;
};

}  // namespace ovra
