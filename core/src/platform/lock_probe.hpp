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

// Linux back-end: logind's LockedHint of this process's session over the system bus; when logind does
// not answer, the X screen saver state of $DISPLAY (active = locked); false when neither answers.
std::unique_ptr<LockProbe> make_session_lock_probe();

}  // namespace ovra::platform
