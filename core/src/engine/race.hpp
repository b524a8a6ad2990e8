// race(a, b): runs two awaitables at once and completes with the first to finish, as the awaitable
// operator `a || b` does (a std::variant whose index names the winner), once the other has been
// cancelled and has ended.
// Both run on a strand of the caller's executor. The winner's completion cancels the loser through its
// cancellation slot, and neither Asio's parallel groups nor its slots may be used from two threads at
// once: on the runtime's thread pool the loser could be completing, or already freed, on another
// thread while the cancellation reaches it. Never write `a || b` on the runtime; race them.
// The loser's result is dropped, so race only operations whose cancellation loses nothing (a timer,
// Channel::ready(), a write that is retried or abandoned), never Channel::recv() as the loser.
#pragma once

#include "engine/wait_list.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

namespace ovra {

namespace race_detail {

using namespace asio::experimental::awaitable_operators;

template <class A, class B>
using Result = typename decltype(std::declval<Task<A>>() || std::declval<Task<B>>())::value_type;

template <class A, class B>
Task<Result<A, B>> both(Task<A> a, Task<B> b) {
    co_return co_await (std::move(a) || std::move(b));
}

}  // namespace race_detail

template <class A, class B>
Task<race_detail::Result<A, B>> race(Task<A> a, Task<B> b) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto both = race_detail::both(std::move(a), std::move(b));
    co_return co_await asio::co_spawn(strand, std::move(both), asio::use_awaitable);
}

}  // namespace ovra
