#pragma once
// Whether this test program runs in a network of its own (see own_network.cpp): empty when it does,
// otherwise why not.
#include <string>

namespace testsupport {
std::string ownNetworkProblem();
}  // namespace testsupport
