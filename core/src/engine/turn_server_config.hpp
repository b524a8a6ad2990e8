// TurnServerConfig: one ICE server as the page gives it in `turnServers` (the command layer reads the
// argument; the session code turns each entry into an ICE server). `urls` holds one URL or a list.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovra {

using TurnUrls = std::variant<std::string, std::vector<std::string>>;

struct TurnServerConfig {
    TurnUrls urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
    friend bool operator==(const TurnServerConfig&, const TurnServerConfig&) = default;
};

}  // namespace ovra
