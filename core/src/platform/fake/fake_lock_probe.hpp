// LockProbe for unit tests: answers `locked`.
#pragma once

#include "platform/lock_probe.hpp"

#include <atomic>

namespace ovra::platform {

class FakeLockProbe final : public LockProbe {
public:
    std::atomic<bool> locked{false};
    bool is_secure_desktop() override { return locked; }
};

}  // namespace ovra::platform
