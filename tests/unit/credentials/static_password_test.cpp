/*
 * Drives the static password coroutines, and the secure_store functions, against a fake credential
 * store. The fixture turns each coroutine into a blocking call, so a test reads as plain steps on
 * one store that lives as long as the test. The fake's call counter tells whether a request got as
 * far as the store, and its fail_ texts make writes, reads and erases fail so that the resulting
 * messages can be compared.
 */
#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"
#include "platform/fake/fake_credential_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace ovra {
namespace {

class StaticPasswordTest : public ::testing::Test {
protected:
    template <class T>
    T run(Task<T> task) {
        // The task runs on the runtime's threads while get() blocks the test thread, and an
        // exception thrown by the task comes out here.
        return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
    }
    TextResult<void> set(std::string pw) { return run(set_static_password(rt, store, std::move(pw))); }
    bool verify(std::string pw) { return run(verify_static_password(rt, store, std::move(pw), "viewer", limiter)); }
    bool has() { return run(check_has_static_password(rt, store)); }
    TextResult<void> remove() { return run(delete_static_password(rt, store)); }

    Runtime rt{2, 2};
    platform::FakeCredentialStore store;
    // One limiter serves every check of a test, and several checks fail in a row, so both
    // durations are zero.
    PasswordCheckLimiter limiter{{.base = std::chrono::milliseconds(0), .spacing = std::chrono::milliseconds(0)}};
};

TEST_F(StaticPasswordTest, EmptyPasswordIsRefusedWithoutTouchingTheStore) {
    ASSERT_TRUE(set("old"));
    // Counted after the first set, so an equal count below proves that the refusal itself made no
    // store call.
    int calls = store.calls;
    EXPECT_EQ(set(""), std::unexpected(std::string("Password cannot be empty")));
    EXPECT_EQ(store.calls, calls);
    EXPECT_TRUE(verify("old"));
}

TEST_F(StaticPasswordTest, VerifyComparesExactBytes) {
    EXPECT_FALSE(verify("anything"));
    EXPECT_FALSE(has());
    ASSERT_TRUE(set("pw 1"));
    struct Case { const char* attempt; bool want; };
    for (auto c : {Case{"pw 1", true}, Case{"pw 1 ", false}, Case{"PW 1", false}, Case{"pw", false},
                   Case{"", false}})
        EXPECT_EQ(verify(c.attempt), c.want) << '"' << c.attempt << '"';
    ASSERT_TRUE(set("pw2"));
    EXPECT_FALSE(verify("pw 1"));
    ASSERT_TRUE(set(" "));  // not trimmed
    EXPECT_TRUE(verify(" "));
    EXPECT_FALSE(verify(""));
    // The explicit length keeps the NUL and the "b"; built from the literal alone the string would
    // be just "a".
    ASSERT_TRUE(set(std::string("a\0b", 3)));
    EXPECT_TRUE(verify(std::string("a\0b", 3)));
    EXPECT_FALSE(verify("a"));
}

TEST_F(StaticPasswordTest, EmptyStoredPasswordCountsAsNone) {
    // Written straight to the store, because set_static_password refuses an empty password.
    ASSERT_TRUE(store.write(kCredentialService, kStaticPasswordKey, ""));
    EXPECT_FALSE(has());
    EXPECT_FALSE(verify(""));
}

TEST_F(StaticPasswordTest, DeleteTwiceRejectsTheSecondTime) {
    ASSERT_TRUE(set("pw"));
    EXPECT_TRUE(has());
    EXPECT_TRUE(remove());
    EXPECT_FALSE(has());
    EXPECT_EQ(remove(), std::unexpected(std::string("安全儲存錯誤: 從安全區刪除機密資訊失敗: not found")));
}

TEST_F(StaticPasswordTest, StoreFailuresBecomeStorageErrorTexts) {
    store.fail_write = "bus gone";
    store.fail_read = "bus gone";
    store.fail_erase = "bus gone";
    EXPECT_EQ(set("pw"), std::unexpected(std::string("安全儲存錯誤: 寫入機密資訊至安全區失敗: bus gone")));
    EXPECT_FALSE(verify("pw"));
    EXPECT_FALSE(has());
    EXPECT_EQ(remove(), std::unexpected(std::string("安全儲存錯誤: 從安全區刪除機密資訊失敗: bus gone")));
    // Verify and has turn a failed read into plain false, so its text can be seen only by reading
    // the entry directly.
    EXPECT_EQ(secure_store_get(store, kStaticPasswordKey).error().display(),
              "安全儲存錯誤: 從安全區讀取機密資訊失敗: bus gone");
}

TEST_F(StaticPasswordTest, AnUnnameableEntryFailsBeforeTheStore) {
    int calls = store.calls;
    for (std::string_view key : {std::string_view(""), std::string_view("a\0b", 3)}) {
        auto r = secure_store_set(store, key, "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreError::Kind::StorageError);
        EXPECT_TRUE(r.error().detail().starts_with("建立安全區 Entry 失敗: "));
    }
    EXPECT_EQ(store.calls, calls);
}

}  // namespace
}  // namespace ovra
