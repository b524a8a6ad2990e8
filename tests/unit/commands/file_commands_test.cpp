// The file commands as the page calls them through invoke_handler, with fake channels and a fake
// open-file dialog; the sends themselves are tested with the file transfer.
#include "commands/host_facilities.hpp"
#include "commands/invoke_handler.hpp"
#include "file_transfer/file_channels.hpp"
#include "platform/fake/fake_file_dialog.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_app.hpp"
#include "webrtc/fake/fake_data_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

namespace ovra::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests run with HOME pointing at a temporary folder and the fake dialog installed, so saved files
// land under `home` and a pick is answered by `dialog`. `app` is declared last and so destroyed
// first, while the folder and the dialog still exist.
class FileCommandsTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so `app` is constructed under the old HOME. The
    // commands still see the new one, because the folder is looked up when a command is called.
    FileCommandsTest() {
        // Copied into a string, since the pointer from getenv may go stale once setenv runs below.
        // It stays empty when HOME was not set.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        HostFacilities f;
        f.file_dialog = dialog;
        install_host_facilities(std::move(f));
    }
    ~FileCommandsTest() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        // Empty facilities replace the installed ones, so the next test cannot reach this test's
        // dialog.
        install_host_facilities({});
    }

    // Blocks the test thread until the command's callback fills the promise. The callback shares
    // ownership of the promise, so an answer that comes after the wait has given up still has a
    // live object to write to.
    Answer call(std::string name, json args = json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(invoke_handler(app, {name, std::move(args), [promise](Answer a) { promise->set_value(a); }}));
        // The throw fails the test after 20 s instead of letting `get` block forever.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("hung");
        return answer.get();
    }
    // Runs a coroutine on the app's executor and waits for it; an exception inside the task is
    // rethrown here by `get`. Call it from the test thread, not from a task on that executor,
    // which would block a thread the work may need.
    template <class T>
    T run(Task<T> task) {
        return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future).get();
    }
    void put(Guarded<std::shared_ptr<DataChannel>>& slot, std::shared_ptr<DataChannel> c) {
        // The slot and channel are passed as parameters, which live in the coroutine frame, not as
        // captures, which do not. The reference to the slot stays valid because `run` returns only
        // after the coroutine has ended.
        run([](Guarded<std::shared_ptr<DataChannel>>& s, std::shared_ptr<DataChannel> c) -> Task<void> {
            *co_await s.lock() = std::move(c);
        }(slot, std::move(c)));
    }
    fs::path transfers() const { return home / "Downloads/ovra-transfers"; }

    test::TempDir home{"ovra-files-home"};
    std::optional<std::string> saved_home_;
    std::shared_ptr<platform::FakeFileDialog> dialog = std::make_shared<platform::FakeFileDialog>();
    test::FakeApp app;
};

Answer ok(json v) { return resolve_with(v); }
Answer no(std::string_view text) { return reject_with_text(text); }

TEST_F(FileCommandsTest, ChannelCheckAndCancel) {
    EXPECT_EQ(call("has_active_file_transfer_channel"), ok(false));
    // A channel in the slot is not enough: the check answers true only once its state is Open.
    auto control = std::make_shared<FakeDataChannel>("file-transfer-control", DataChannelState::Connecting);
    put(app.state().file_control_channel, control);
    EXPECT_EQ(call("has_active_file_transfer_channel"), ok(false));  // still connecting
    EXPECT_EQ(call("cancel_active_file_transfer"), ok(nullptr));
    control->set_state(DataChannelState::Open);
    EXPECT_EQ(call("has_active_file_transfer_channel"), ok(true));
    EXPECT_EQ(call("cancel_active_file_transfer"), ok(nullptr));
    EXPECT_TRUE(control->sent().empty());  // nothing running, nothing written

    // The ids are planted straight into the state, so no real send has to run. The lock is
    // released when the coroutine ends, before the cancel command is called.
    run([](EngineState& s) -> Task<void> { auto active = co_await s.active_sends.lock();
        active->insert("a");
        active->insert("b"); }(app.state()));
    EXPECT_EQ(call("cancel_active_file_transfer"), ok(nullptr));
    auto texts = control->sent_texts();
    // Sorted so that the test does not depend on the order in which the ids are visited.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"action":"cancel","id":"a"})", R"({"action":"cancel","id":"b"})"}));
    // Each lock is a temporary dropped at the end of its own statement, so the two are not held
    // together.
    const auto [active, marked] = run([](EngineState& s) -> Task<std::pair<std::size_t, std::size_t>> {
        const auto a = (co_await s.active_sends.lock())->size();
        const auto m = (co_await s.cancelled_sends.lock())->size();
        co_return std::pair{a, m};
    }(app.state()));
    EXPECT_EQ(active, 2u);  // each send removes its own id when it ends
    EXPECT_EQ(marked, 2u);
}

TEST_F(FileCommandsTest, PickedFilesKeepTheirFieldOrder) {
    const auto a = home / "a.txt";
    const auto b = home / "b c.bin";
    std::ofstream(a) << "hello";
    std::ofstream(b) << "12";
    // Access and modification time are both 1.5 s after the epoch: 1 * 1000 + 500,000,000 /
    // 1,000,000 gives the lastModified of 1500 expected below.
    const timespec times[2] = {{1, 500'000'000}, {1, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    fs::create_symlink(b, home / "link");
    // Six paths are picked and three come back. The folder, the missing file and the name that is
    // not valid UTF-8 are left out without failing the whole pick.
    dialog->answer = std::vector<std::string>{a.string(), home.path().string(), (home / "missing").string(),
                                              b.string(), (home / "link").string(), (home / "\xff.txt").string()};
    std::ofstream(home / "\xff.txt") << "x";
    struct stat st {};
    ::stat(b.c_str(), &st);
    // The time of "b c.bin" is whatever the write gave it, so the expected milliseconds are
    // computed, dropping the fraction.
    const auto ms = std::to_string(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000);
    // The raw text is compared, since parsed objects would be equal whatever their key order. The
    // link keeps its own name and path but shows the size and time of its target.
    EXPECT_EQ(call("pick_transfer_files").json,
              R"([{"name":"a.txt","path":")" + a.string() + R"(","size":5,"lastModified":1500},)" +
                  R"({"name":"b c.bin","path":")" + b.string() + R"(","size":2,"lastModified":)" + ms + "}," +
                  R"({"name":"link","path":")" + (home / "link").string() + R"(","size":2,"lastModified":)" + ms + "}]");
    dialog->answer.reset();
    EXPECT_EQ(call("pick_transfer_files"), (Answer{true, "[]"}));
}

TEST_F(FileCommandsTest, SaveReceivedFile) {
    EXPECT_EQ(call("save_received_file", {{"name", "empty.txt"}, {"bytes", json::array()}}),
              ok((transfers() / "empty.txt").string()));
    EXPECT_EQ(fs::file_size(transfers() / "empty.txt"), 0u);
    // The backslash folders are dropped from the name, leaving "empty.txt"; that is taken by the
    // first save, so " (1)" goes before the extension. Bytes 104 and 105 are "hi".
    EXPECT_EQ(call("save_received_file", {{"name", R"(..\..\empty.txt)"}, {"bytes", {104, 105}}}),
              ok((transfers() / "empty (1).txt").string()));
    EXPECT_EQ(test::read_file(transfers() / "empty (1).txt"), "hi");
    // Refused values: 256 does not fit a byte, 1.0 is a floating point number even though it is
    // whole, and base64 text is not an array. None of them may leave a file behind.
    EXPECT_EQ(call("save_received_file", {{"name", "x"}, {"bytes", {1, 256}}}).ok, false);
    EXPECT_EQ(call("save_received_file", {{"name", "x"}, {"bytes", {1.0}}}).ok, false);
    EXPECT_EQ(call("save_received_file", {{"name", "x"}, {"bytes", "AAE="}}).ok, false);
    EXPECT_FALSE(fs::exists(transfers() / "x"));

    ::unsetenv("HOME");
    EXPECT_EQ(call("save_received_file", {{"name", "y"}, {"bytes", {1}}}),
              no("無法取得下載資料夾: the HOME variable is not set"));
}

TEST_F(FileCommandsTest, SendsNeedAnOpenChannel) {
    EXPECT_EQ(call("send_selected_file_to_client", {{"name", "a"}, {"bytes", {1, 2, 3}}}), no("檔案傳輸通道尚未開啟"));
    // No channel is open here either, yet the error is about the file: the path is looked at
    // before the channel.
    EXPECT_EQ(call("send_file_to_client", {{"path", (home / "nothing").string()}}),
              no("無法讀取檔案資訊: No such file or directory"));
}

}  // namespace
}  // namespace ovra::commands
