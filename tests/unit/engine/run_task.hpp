// Runs a coroutine to completion on a private io_context (test helper).
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>

namespace ovra::test {

template <class F>
auto run_task(F make_task) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, make_task(), boost::asio::use_future);
    io.run_for(std::chrono::seconds(10));
    if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) throw std::runtime_error("task hung");
    return fut.get();
}

}  // namespace ovra::test
