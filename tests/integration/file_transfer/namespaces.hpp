// Set by the test main: why the process could not enter its own network and mount namespaces (empty
// when it did).
#pragma once

#include <string>

namespace ovra::test {

const std::string& namespaces_unavailable();

}  // namespace ovra::test
