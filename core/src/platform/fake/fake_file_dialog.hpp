// FileDialog for tests: answers every pick with `answer` and counts the calls.
#pragma once

#include "platform/file_dialog.hpp"

#include <atomic>

namespace ovra::platform {

class FakeFileDialog final : public FileDialog {
public:
    Task<std::optional<std::vector<std::string>>> pick_files() override {
        ++calls;
        co_return answer;
    }
    std::optional<std::vector<std::string>> answer;
    std::atomic<int> calls{0};
};

}  // namespace ovra::platform
