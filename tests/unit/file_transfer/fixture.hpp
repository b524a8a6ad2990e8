// A FakeApp whose Downloads folder is a fresh temporary HOME, with helpers to run engine tasks and
// to wait for what spawned tasks do.
#pragma once

#include "file_transfer/file_channels.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "webrtc/fake/fake_data_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ovra::test {

// Points HOME at a temporary folder for the length of a test and bridges the test thread and the
// app's executor. Members are built before the constructor body runs, so the app sees the new HOME
// only in what it reads afterwards. The destructor puts the old value back if there was one.
class FileTransferFixture : public ::testing::Test {
protected:
    FileTransferFixture() {
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~FileTransferFixture() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    }

    std::filesystem::path transfers() const { return home / "Downloads/ovra-transfers"; }

    // Blocks the calling thread, so never call it from the executor's own. An exception from the
    // task is rethrown here.
    template <class T>
    T run(Task<T> task) {
        auto done = asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("task hung");
        return done.get();
    }

    // The predicate runs on the test thread, at least once, and is retried every 2 ms.
    template <class Pred>
    bool eventually(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static std::shared_ptr<FakeDataChannel> channel(std::string label, DataChannelState state = DataChannelState::Open) {
        return std::make_shared<FakeDataChannel>(std::move(label), state);
    }

    // Declared first and so destroyed last, after the app that may still use the folder.
    TempDir home{"ovra-ft-home"};
    FileReceivingLimits session;  // what the session's receivers share
    std::optional<std::string> saved_home_;
    FakeApp app;
};

}  // namespace ovra::test
