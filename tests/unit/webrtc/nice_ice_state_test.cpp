// The ICE connection state made from libnice's component states, for one component and for several.
#include "webrtc/gst/nice_ice_state.hpp"

#include <gtest/gtest.h>

namespace ovra::gst {
namespace {

using N = NiceComponentState;
using I = IceConnectionState;

TEST(NiceIceState, OneComponentThroughItsLife) {
    struct Case {
        const char* name;
        std::vector<N> steps;
        std::vector<I> states;  // after each step
    } cases[] = {
        {"comes up", {N::Gathering, N::Connecting, N::Connected, N::Ready},
         {I::New, I::Checking, I::Connected, I::Completed}},
        {"never gets a pair", {N::Gathering, N::Connecting, N::Failed}, {I::New, I::Checking, I::Failed}},
        // The selected pair stopped answering and libnice looks for another, then finds one.
        {"blip", {N::Connecting, N::Ready, N::Connecting, N::Connected, N::Ready},
         {I::Checking, I::Completed, I::Disconnected, I::Connected, I::Completed}},
        // Consent lost: no answer to the keepalive checks.
        {"consent lost", {N::Connecting, N::Ready, N::Failed}, {I::Checking, I::Completed, I::Failed}},
        {"dropped after it was up", {N::Connecting, N::Connected, N::Disconnected}, {I::Checking, I::Connected, I::Disconnected}},
    };
    for (const auto& c : cases) {
        NiceIceState ice;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(ice.update(1, 1, c.steps[i]), c.states[i]) << c.name << ", step " << i;
    }
}

TEST(NiceIceState, ComponentsAggregateAsTransportsDo) {
    NiceIceState ice;
    EXPECT_EQ(ice.update(1, 1, N::Ready), I::Completed);
    EXPECT_EQ(ice.update(2, 1, N::Gathering), I::Checking);   // one still new
    EXPECT_EQ(ice.update(2, 1, N::Connected), I::Connected);  // completed and connected
    EXPECT_EQ(ice.update(2, 1, N::Ready), I::Completed);
    EXPECT_EQ(ice.update(1, 1, N::Connecting), I::Disconnected);
    EXPECT_EQ(ice.update(2, 1, N::Failed), I::Failed);  // failed outweighs disconnected
}

}  // namespace
}  // namespace ovra::gst
