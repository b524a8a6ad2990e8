// ClipboardPort: the system clipboard as text, reachable from engine tasks. The implementation does
// the work on the thread that owns the clipboard and completes the returned task from there.
// - read_text(): the text exactly as stored; fails when the clipboard holds no text or empty text.
// - write_text(): replaces the clipboard's content with the text unchanged.
// Failures carry the clipboard facility's text. Contents are never logged.
#pragma once

#include "engine/core_error.hpp"
#include "engine/wait_list.hpp"

#include <string>

namespace ovra::platform {

class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    virtual Task<TextResult<std::string>> read_text() = 0;
    virtual Task<TextResult<void>> write_text(std::string text) = 0;
};

}  // namespace ovra::platform
