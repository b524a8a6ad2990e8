/*
 * Rations looks at the stored password by putting each check through a line before it may read.
 * check() joins the line with enqueue(), then polls take_turn() between timer pauses until the
 * answer is Go or Refused. After Go it reads and compares on the blocking pool, and finish()
 * records the outcome. The line and the per-sender records share one mutex, taken anew for each of
 * these short steps.
 */
#include "credentials/password_limiter.hpp"

#include "credentials/secure_store.hpp"
#include "credentials/static_password.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <tuple>

namespace ovra {
namespace {

// A waiting check looks again at least this often: a turn given back, a refusal or a better check
// leaving the line is noticed within it.
constexpr std::chrono::milliseconds kRecheck{250};
// How soon a check that let a better one go first looks again.
constexpr std::chrono::milliseconds kYield{25};

}  // namespace

// Doubling starts past the free failures and stops once max is reached. With the default timing 5
// failures give 1 s, 6 give 2 s, 10 give 32 s, and 11 would give 64 s but are cut to 60 s.
std::chrono::milliseconds PasswordCheckLimiter::delay_after(int failures) const {
    if (failures <= timing_.free_failures) return timing_.base;
    auto delay = timing_.base;
    for (int i = timing_.free_failures; i < failures && delay < timing_.max; ++i) delay *= 2;
    return std::min(delay, timing_.max);
}

int PasswordCheckLimiter::failures_of(const std::string& sender) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(sender);
    return it == senders_.end() ? 0 : it->second.failures;
}

std::size_t PasswordCheckLimiter::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

// The caller holds mutex_. The reference survives changes to other senders, since std::map keeps
// its nodes in place, but not the erasing of this one.
PasswordCheckLimiter::Sender& PasswordCheckLimiter::record(const std::string& sender) {
    const auto now = Clock::now();
    auto it = senders_.find(sender);
    if (it == senders_.end()) {
        if (senders_.size() >= timing_.max_senders) {
            auto oldest = senders_.end();
            for (auto i = senders_.begin(); i != senders_.end(); ++i) {
                // Only a sender with no check waiting or running may go, because take_turn() finds
                // the records of waiting checks with at(). When none is idle, the map grows past
                // max_senders.
                if (i->second.waiting == 0 && !i->second.checking &&
                    (oldest == senders_.end() || i->second.seen < oldest->second.seen))
                    oldest = i;
            }
            if (oldest != senders_.end()) senders_.erase(oldest);
        }
        it = senders_.emplace(sender, Sender{}).first;
    }
    it->second.seen = now;
    return it->second;
}

// The caller holds mutex_ and must not use a reference to this sender afterwards. not_before needs
// no test: it is set only together with a failure.
void PasswordCheckLimiter::forget_if_clean(const std::string& sender) {
    auto it = senders_.find(sender);
    if (it != senders_.end() && it->second.failures == 0 && it->second.waiting == 0 && !it->second.checking)
        senders_.erase(it);
}

std::shared_ptr<PasswordCheckLimiter::Waiter> PasswordCheckLimiter::enqueue(const std::string& sender) {
    std::lock_guard lock(mutex_);
    Sender& s = record(sender);
    if (s.waiting >= timing_.max_waiting_per_sender) return nullptr;
    if (std::ssize(waiting_) >= timing_.max_waiting) {
        // The line is full: the check with the least claim leaves it, which may be this one.
        auto claim = [&](const Waiter& w) { return std::tuple(senders_.at(w.sender).failures, w.order); };
        auto worst = std::max_element(waiting_.begin(), waiting_.end(),
                                      [&](const auto& a, const auto& b) { return claim(*a) < claim(*b); });
        // A tie refuses the newcomer. With the worst waiting sender at 7 failures, a newcomer at 2
        // takes its place and one at 7 is turned away. The strict comparison also means the check
        // put out belongs to another sender, so `s` stays valid below.
        if (worst == waiting_.end() || senders_.at((*worst)->sender).failures <= s.failures) {
            forget_if_clean(sender);
            return nullptr;
        }
        (*worst)->refused = true;
        const std::string out = (*worst)->sender;
        waiting_.erase(worst);
        --senders_.at(out).waiting;
        forget_if_clean(out);
    }
    ++s.waiting;
    auto w = std::make_shared<Waiter>(Waiter{sender, next_order_++, false});
    waiting_.push_back(w);
    return w;
}

PasswordCheckLimiter::Turn PasswordCheckLimiter::take_turn(const std::shared_ptr<Waiter>& w, Clock::duration& wait) {
    std::lock_guard lock(mutex_);
    if (w->refused) return Turn::Refused;
    const auto now = Clock::now();
    Sender& s = senders_.at(w->sender);
    // One check per sender at a time, so the next one meets the delay that this one's outcome
    // sets.
    if (s.checking) {
        wait = kRecheck;
        return Turn::Wait;
    }
    const auto ready = std::max(s.not_before, next_turn_);
    if (now < ready) {
        wait = std::min<Clock::duration>(ready - now, kRecheck);
        return Turn::Wait;
    }
    // Lower (failures, order) goes first: (0, 9) beats (3, 4) although it came later. Senders
    // still serving a delay or already checking are passed over, so they hold up nobody.
    for (const auto& other : waiting_) {
        if (other == w) continue;
        const Sender& o = senders_.at(other->sender);
        const bool ready_too = !o.checking && now >= o.not_before;
        if (ready_too && std::tuple(o.failures, other->order) < std::tuple(s.failures, w->order)) {
            wait = kYield;
            return Turn::Wait;
        }
    }
    waiting_.remove(w);
    --s.waiting;
    // Set under the same lock that takes the check out of the line; otherwise the record could
    // look idle and be dropped while the store is read.
    s.checking = true;
    next_turn_ = now + timing_.spacing;
    return Turn::Go;
}

void PasswordCheckLimiter::finish(const std::string& sender, bool looked, bool match, Clock::time_point turn_began) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Sender& s = record(sender);
    s.checking = false;
    if (match) {
        s.failures = 0;
        s.not_before = {};
        // A right password used its turn for nothing an attacker could learn: the next check need not wait.
        if (next_turn_ == turn_began + timing_.spacing) next_turn_ = now;
    } else if (looked) {
        // Counted before the delay is worked out, so the sixth failure in a row already waits 2 s
        // by default. When the store gave nothing to compare, neither the count nor not_before
        // changes.
        ++s.failures;
        s.not_before = now + delay_after(s.failures);
    }
    forget_if_clean(sender);
}

Task<bool> PasswordCheckLimiter::check(Runtime& rt, platform::CredentialStore& store, std::string sender,
                                       std::string candidate) {
    // Declared first and so destroyed last: the candidate is overwritten on every way out, after
    // the comparison has finished with it.
    struct Wipe {
        std::string& text;
        ~Wipe() { std::fill(text.begin(), text.end(), '\0'); }
    } wipe{candidate};
    if (candidate.empty()) co_return false;
    auto waiter = enqueue(sender);
    if (!waiter) co_return false;

    asio::steady_timer timer(co_await asio::this_coro::executor);
    Clock::time_point began;
    for (;;) {
        Clock::duration wait{};
        const Turn turn = take_turn(waiter, wait);
        if (turn == Turn::Refused) co_return false;
        if (turn == Turn::Go) {
            began = Clock::now();
            break;
        }
        timer.expires_after(wait);
        boost::system::error_code ec;
        // The error code is not read: the timer is only a pause, and take_turn() alone decides
        // what happens next.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Both start false, so an exception out of the blocking call ends the turn without counting a
    // failure.
    struct Outcome {
        bool looked = false;
        bool match = false;
    };
    // The sender's turn ends however the read ends.
    struct Finish {
        PasswordCheckLimiter& limiter;
        const std::string& sender;
        Clock::time_point began;
        Outcome outcome{};
        ~Finish() { limiter.finish(sender, outcome.looked, outcome.match, began); }
    } finish{*this, sender, began};
    auto compare = [&] {
        auto stored = secure_store_get(store, kStaticPasswordKey);
        Outcome o;
        // An empty stored password is no password: nothing to guess.
        o.looked = stored && !stored->empty();
        o.match = o.looked && same_secret(*stored, candidate);
        if (stored) std::fill(stored->begin(), stored->end(), '\0');
        return o;
    };
    finish.outcome = co_await rt.run_blocking(compare);
    co_return finish.outcome.match;
}

PasswordCheckLimiter& unattended_password_limiter() {
    static PasswordCheckLimiter limiter;
    return limiter;
}

}  // namespace ovra
