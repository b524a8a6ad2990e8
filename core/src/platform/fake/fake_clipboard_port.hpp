// FakeClipboardPort: a clipboard in memory for tests. An empty text reads as "no text" (as a
// clipboard holding an image only); writes can be made to fail. Thread-safe.
#pragma once

#include "platform/clipboard_port.hpp"

#include <mutex>
#include <optional>

namespace ovra::platform {

class FakeClipboardPort final : public ClipboardPort {
public:
    explicit FakeClipboardPort(std::string text = {}) : text_(std::move(text)) {}

    Task<TextResult<std::string>> read_text() override {
        std::lock_guard lock(m_);
        ++reads_;
        if (text_.empty()) co_return std::unexpected(std::string("no text on the clipboard"));
        co_return text_;
    }
    Task<TextResult<void>> write_text(std::string t) override {
        std::lock_guard lock(m_);
        if (write_failure_) co_return std::unexpected(*write_failure_);
        text_ = std::move(t);
        co_return TextResult<void>{};
    }

    std::string text() const {
        std::lock_guard lock(m_);
        return text_;
    }
    void set_text(std::string t) {
        std::lock_guard lock(m_);
        text_ = std::move(t);
    }
    void fail_writes(std::optional<std::string> failure) {
        std::lock_guard lock(m_);
        write_failure_ = std::move(failure);
    }
    int reads() const {
        std::lock_guard lock(m_);
        return reads_;
    }

private:
    mutable std::mutex m_;
    std::string text_;
    std::optional<std::string> write_failure_;
    int reads_ = 0;
};

}  // namespace ovra::platform
