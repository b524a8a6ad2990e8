/*
 * Checks the two text forms of a CoreError: display() puts a prefix chosen by the kind before the
 * untouched detail, even an empty one, while debug() names the kind and quotes and escapes the
 * detail.
 */
#include "engine/core_error.hpp"

#include <gtest/gtest.h>

using ovra::CoreError;

TEST(CoreError, DisplayIsPrefixThenDetailUnchanged) {
    struct Case { CoreError err; std::string want; };
    const Case cases[] = {
        {CoreError::crypto("k"), "加密錯誤: k"},
        {CoreError::network("short"), "網路連線錯誤: short"},
        {CoreError::codec("init"), "硬體編解碼錯誤: init"},
        {CoreError::storage("x"), "安全儲存錯誤: x"},
        {CoreError::system("a\"b\n"), "系統層級錯誤: a\"b\n"},
        {CoreError::storage(""), "安全儲存錯誤: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.display(), c.want);
}

TEST(CoreError, DebugQuotesAndEscapes) {
    EXPECT_EQ(CoreError::storage("a\"b").debug(), R"(StorageError("a\"b"))");
    // The expected side is a raw string, so each escape in it stands for two characters of output.
    EXPECT_EQ(CoreError::system("t\tr\rn\n\\").debug(), R"(SystemError("t\tr\rn\n\\"))");
    EXPECT_EQ(CoreError::network("").debug(), R"(NetworkError(""))");
    EXPECT_EQ(CoreError::codec("\x01").debug(), R"(HardwareCodecError("\u{1}"))");
}
