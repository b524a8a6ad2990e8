// LockProbe: whether the local session's screen is locked, so that input cannot reach the desktop.
// Never fails: a probe that cannot ask anybody answers false.
#pragma once

#include <memory>

namespace ovra::platform {

class LockProbe {
public:
    virtual ~LockProbe() = default;
    virtual bool is_secure_desktop() = 0;
};

// Linux back-end: locked when logind's LockedHint of this process's session says so, or when the screen
// saver of $DISPLAY publishes its lock state as locked; false when neither does or nobody answers. A
// screen the X server only blanked is not locked.
std::unique_ptr<LockProbe> make_session_lock_probe();

}  // namespace ovra::platform
