// CoreError: the one error value of the host engine. A command that fails with it rejects the
// page's call with display(); log lines print display() or debug().
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ovra {

class CoreError {
public:
    enum class Kind { CryptoError, NetworkError, HardwareCodecError, StorageError, SystemError };

    CoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static CoreError crypto(std::string d) { return {Kind::CryptoError, std::move(d)}; }
    static CoreError network(std::string d) { return {Kind::NetworkError, std::move(d)}; }
    static CoreError codec(std::string d) { return {Kind::HardwareCodecError, std::move(d)}; }
    static CoreError storage(std::string d) { return {Kind::StorageError, std::move(d)}; }
    static CoreError system(std::string d) { return {Kind::SystemError, std::move(d)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

    // Prefix by kind, then the detail unchanged.
    std::string display() const;
    // Kind name, then the detail quoted with control characters, quotes and backslashes escaped.
    std::string debug() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    Kind kind_;
    std::string detail_;
};

std::string_view kind_name(CoreError::Kind kind) noexcept;

// A text in double quotes with quotes, backslashes and control characters escaped (\n, \u{1b}), as
// debug forms in log lines print it.
std::string debug_quote(std::string_view text);

// The result of an engine operation that can fail with a CoreError.
template <class T = void>
using CoreResult = std::expected<T, CoreError>;

// The result of an operation that fails with a plain text (the page sees the text as the rejection).
template <class T = void>
using TextResult = std::expected<T, std::string>;

}  // namespace ovra
