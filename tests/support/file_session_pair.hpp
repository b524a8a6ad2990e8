// FileSessionPair: two connections of the host's WebRTC layer in one process: a viewer that offers
// the page's file channels ("file-transfer", "file-transfer-control", "file-transfer-data-0..2",
// ordered and reliable) and a host that answers and hands each arriving channel to the session's
// data-channel dispatch, as the program does. Candidates trickle in process; set
// OVRA_ICE_LOCAL_ADDRESSES=127.0.0.1 and empty STUN/TURN settings first, so nothing leaves loopback.
// A caller may have the viewer open more channels (`Extra`, ordered and reliable, in `extra` by label):
// the host dispatches them too, unless `host_takes` claims the host's end first.
#pragma once

#include "engine/engine_state.hpp"
#include "webrtc/channel_dispatch.hpp"
#include "webrtc/webrtc_api.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovra::test {

class FileSessionPair {
public:
    using ChannelPtr = std::shared_ptr<DataChannel>;

    std::shared_ptr<PeerConnection> viewer, host;
    ChannelPtr legacy, control;
    std::vector<ChannelPtr> lanes;
    std::map<std::string, ChannelPtr> extra;
    SessionChannelContext session;  // what the host's dispatch was given
    std::string failure;            // empty when connected

    struct Extra {
        std::vector<std::string> labels;
        std::function<bool(const ChannelPtr&)> host_takes;  // runs on the host's runtime
    };

    // Connects and waits until the host holds the control channel and all lanes, and the extra
    // channels are open on the viewer's side (or fails).
    static std::unique_ptr<FileSessionPair> connect(App& host_app, Runtime& viewer_runtime, int lane_count = 3,
                                                    Extra more = {}) {
        auto pair = std::unique_ptr<FileSessionPair>(new FileSessionPair());
        pair->failure = pair->establish(host_app, viewer_runtime, lane_count, std::move(more));
        return pair;
    }

    ~FileSessionPair() { close(); }

    void close() {
        for (auto* pc : {&viewer, &host}) {
            if (*pc) run(*runtime_, (*pc)->close());
        }
    }

private:
    FileSessionPair() = default;

    template <class T>
    static T run(Runtime& rt, Task<T> task) {
        return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
    }

    template <class F>
    static bool wait_for(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    static void trickle(Runtime& rt, PeerConnection& from, std::shared_ptr<PeerConnection> to) {
        from.set_local_candidate_handler([&rt, to](std::optional<IceCandidateInit> c) {
            if (!c) return;
            asio::post(rt.executor(), [to, c = *c] {
                for (int i = 0; i < 500; ++i) {
                    auto r = to->add_ice_candidate(c);
                    if (r || r.error() != "remote description is not set") return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        });
    }

    std::string establish(App& host_app, Runtime& viewer_runtime, int lane_count, Extra more) {
        runtime_ = &viewer_runtime;
        auto v = run(viewer_runtime, build_webrtc_api(viewer_runtime, {}));
        auto h = run(host_app.runtime(), build_webrtc_api(host_app.runtime(), {}));
        if (!v || !h) return "the WebRTC layer could not make a connection";
        viewer = *v;
        host = *h;
        session.app = &host_app;
        session.peer = host;
        session.session_running = std::make_shared<std::atomic<bool>>(true);
        session.monitor_index = std::make_shared<Watch<std::uint32_t>>(0);
        session.input_control_replay = std::make_shared<ReplayCell>(0);
        session.input_unreliable_replay = std::make_shared<ReplayCell>(0);
        host->set_data_channel_handler([session = session, takes = std::move(more.host_takes)](ChannelPtr c) {
            if (!takes || !takes(c)) on_data_channel_dispatch(session, c);
        });
        trickle(viewer_runtime, *viewer, host);
        trickle(host_app.runtime(), *host, viewer);

        auto make = [&](const std::string& label) -> ChannelPtr {
            auto c = viewer->create_data_channel(label, {});
            return c ? *c : nullptr;
        };
        legacy = make("file-transfer");
        control = make("file-transfer-control");
        for (int i = 0; i < lane_count; ++i) lanes.push_back(make("file-transfer-data-" + std::to_string(i)));
        for (const auto& label : more.labels) extra[label] = make(label);

        auto offer = run(viewer_runtime, viewer->create_offer());
        if (!offer) return "offer: " + offer.error();
        if (!run(viewer_runtime, viewer->set_local_description(*offer))) return "viewer local description";
        if (!run(host_app.runtime(), host->set_remote_description(*offer))) return "host remote description";
        auto answer = run(host_app.runtime(), host->create_answer());
        if (!answer) return "answer: " + answer.error();
        if (!run(host_app.runtime(), host->set_local_description(*answer))) return "host local description";
        if (!run(viewer_runtime, viewer->set_remote_description(*answer))) return "viewer remote description";

        auto& state = host_app.state();
        const bool ready = wait_for([&] {
            for (auto& c : lanes)
                if (!c || c->ready_state() != DataChannelState::Open) return false;
            if (!control || control->ready_state() != DataChannelState::Open) return false;
            for (auto& [label, c] : extra)
                if (!c || c->ready_state() != DataChannelState::Open) return false;
            return run(host_app.runtime(), [](EngineState& s, std::size_t n) -> Task<bool> {
                const auto held_control = *co_await s.file_control_channel.lock();
                const auto held_lanes = *co_await s.file_data_lanes.lock();
                std::size_t open = 0;
                for (auto& l : held_lanes) open += l->ready_state() == DataChannelState::Open;
                co_return held_control && held_control->ready_state() == DataChannelState::Open && open >= n;
            }(state, lanes.size()));
        });
        return ready ? std::string() : "the file channels did not open";
    }

    Runtime* runtime_ = nullptr;
};

}  // namespace ovra::test
