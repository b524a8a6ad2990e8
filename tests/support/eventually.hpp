// eventually(done, limit): polls `done` every 10 ms until it holds or `limit` has passed; returns
// whether it held. For what other threads do.
#pragma once

#include <chrono>
#include <thread>

namespace ovra::test {

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace ovra::test
