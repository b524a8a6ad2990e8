/*
 * Builds the two texts of a CoreError. display() joins a prefix picked by kind to the raw detail;
 * debug() passes the detail through debug_quote() and sets it inside the kind's name, so a detail
 * with line breaks stays on one log line.
 */
#include "core_error.hpp"

#include <cstdio>

namespace ovra {

namespace {
std::string_view prefix(CoreError::Kind kind) noexcept {
    switch (kind) {
        case CoreError::Kind::CryptoError: return "加密錯誤: ";
        case CoreError::Kind::NetworkError: return "網路連線錯誤: ";
        case CoreError::Kind::HardwareCodecError: return "硬體編解碼錯誤: ";
        case CoreError::Kind::StorageError: return "安全儲存錯誤: ";
        case CoreError::Kind::SystemError: return "系統層級錯誤: ";
    }
    // Reached only for a value outside the enumerators; with no default above, a compiler can warn
    // when a new kind lacks a case.
    return "";
}
}  // namespace

std::string_view kind_name(CoreError::Kind kind) noexcept {
    switch (kind) {
        case CoreError::Kind::CryptoError: return "CryptoError";
        case CoreError::Kind::NetworkError: return "NetworkError";
        case CoreError::Kind::HardwareCodecError: return "HardwareCodecError";
        case CoreError::Kind::StorageError: return "StorageError";
        case CoreError::Kind::SystemError: return "SystemError";
    }
    return "";
}

std::string CoreError::display() const {
    std::string out(prefix(kind_));
    out += detail_;
    return out;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative, pass
    // the c < 0x20 test and be escaped instead of copied.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string CoreError::debug() const {
    std::string out(kind_name(kind_));
    out += '(';
    out += debug_quote(detail_);
    out += ')';
    return out;
}

}  // namespace ovra
