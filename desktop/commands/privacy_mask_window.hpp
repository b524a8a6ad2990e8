// The privacy mask as a window of the shell: label "privacy-mask", page "privacy.html", title
// "Privacy Mode", full screen over its monitor, frameless, on top, off the taskbar. Lookup and build
// happen in one step on the GUI thread, so overlapping enables never race for the label.
#pragma once

#include "privacy/privacy_mode.hpp"
#include "ui/app.hpp"

namespace ovra::commands {

inline constexpr std::string_view kPrivacyMaskLabel = "privacy-mask";

WindowSpec privacy_mask_spec();

class PrivacyMaskWindow final : public PrivacyMask {
public:
    explicit PrivacyMaskWindow(App& app) : app_(app) {}
    Task<TextResult<void>> open_if_absent() override;
    Task<void> close_if_present() override;

private:
    App& app_;
};

}  // namespace ovra::commands
