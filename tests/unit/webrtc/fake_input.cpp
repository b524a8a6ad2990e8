// The session tests never inject into a real display: what a session releases when it ends goes to a
// fake sink (a test that checks the records installs its own).
#include "input/input_injector.hpp"
#include "platform/fake/fake_input_sink.hpp"

namespace {
[[maybe_unused]] const bool installed = [] {
    ovra::install_input_sink(std::make_shared<ovra::platform::FakeInputSink>());
    return true;
}();
}  // namespace
