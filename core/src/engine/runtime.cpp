#include "engine/runtime.hpp"

#include <algorithm>

namespace ovra {

namespace {
unsigned worker_count(unsigned asked) {
    if (asked) return asked;
    return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : engine_(worker_count(workers)), blocking_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    engine_.stop();
    blocking_.stop();
    engine_.join();
    blocking_.join();
}

}  // namespace ovra
