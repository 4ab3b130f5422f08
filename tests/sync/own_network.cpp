// Link's tests run in a network of their own: a new network namespace whose loopback carries
// multicast, so that the sessions of a test meet each other and nobody else's (another test run on
// the machine, a music program on the network). Where no namespace can be made the tests that
// need one are skipped, with the reason.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

#include "own_network.h"

namespace {

std::string& problem() {
    static std::string text = "the network was never set up";
    return text;
}

class OwnNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        // Before any Link thread or socket: they all take the namespace of the thread that made them.
        if (unshare(CLONE_NEWNET) != 0) {
            problem() = "no network namespace of its own can be made here (unshare -n)";
            return;
        }
        if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
            problem() = "the loopback of its own network cannot carry multicast (ip link, ip route)";
            return;
        }
        problem().clear();
    }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace

namespace testsupport {
std::string ownNetworkProblem() { return problem(); }
}  // namespace testsupport
