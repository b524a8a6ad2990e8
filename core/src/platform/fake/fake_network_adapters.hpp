// NetworkAdapters for unit tests: fixed lists, an optional forced failure and a call counter.
#pragma once

#include "platform/network_adapters.hpp"

#include <atomic>
#include <optional>

namespace ovra::platform {

class FakeNetworkAdapters final : public NetworkAdapters {
public:
    std::vector<AddressEntry> address_list;
    std::vector<LinkEntry> link_list;
    std::optional<std::string> failure;
    std::atomic<int> enumerations{0};

    TextResult<std::vector<AddressEntry>> addresses() override {
        ++enumerations;
        if (failure) return std::unexpected(*failure);
        return address_list;
    }
    TextResult<std::vector<LinkEntry>> links() override {
        ++enumerations;
        if (failure) return std::unexpected(*failure);
        return link_list;
    }
};

}  // namespace ovra::platform
