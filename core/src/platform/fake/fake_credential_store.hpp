// In-memory CredentialStore for unit tests: failures can be forced per operation.
#pragma once

#include "platform/credential_store.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace ovra::platform {

// Keeps secrets in a map guarded by one mutex, which each operation holds from start to finish. An
// operation counts itself, then answers any forced failure, and only then touches the map, so a
// forced write or erase failure leaves stored secrets unchanged.
class FakeCredentialStore final : public CredentialStore {
public:
    // A forced error stays in effect until the test resets its optional.
    std::optional<std::string> fail_read, fail_write, fail_erase;  // error text to answer with
    // Includes calls that fail, since the increment precedes the checks.
    int calls = 0;

    TextResult<std::string> read(std::string_view s, std::string_view a) override {
        std::lock_guard lock(m_);
        ++calls;
        if (fail_read) return std::unexpected(*fail_read);
        auto it = items_.find({std::string(s), std::string(a)});
        if (it == items_.end()) return std::unexpected(std::string("not found"));
        return it->second;
    }
    TextResult<void> write(std::string_view s, std::string_view a, std::string_view secret) override {
        std::lock_guard lock(m_);
        ++calls;
        if (fail_write) return std::unexpected(*fail_write);
        items_[{std::string(s), std::string(a)}] = std::string(secret);
        return {};
    }
    TextResult<void> erase(std::string_view s, std::string_view a) override {
        std::lock_guard lock(m_);
        ++calls;
        if (fail_erase) return std::unexpected(*fail_erase);
        // The map's erase returns how many entries it removed, here 0 or 1.
        if (items_.erase({std::string(s), std::string(a)}) == 0) return std::unexpected(std::string("not found"));
        return {};
    }

private:
    std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace ovra::platform
