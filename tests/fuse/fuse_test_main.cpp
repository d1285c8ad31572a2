// The FUSE tests mount devsim for real. The whole program runs in a mount
// namespace of its own, so no mount it makes is ever seen by the machine; where
// FUSE or namespaces are missing it says so and exits with the skip code.
#include "mount_namespace.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkipped = 77;  // SKIP_RETURN_CODE in CMakeLists.txt
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    const std::string missing = fusetest::missing_prerequisite();
    if (!missing.empty()) {
        std::printf("SKIPPED: the FUSE tests need root and FUSE: %s\n", missing.c_str());
        return kSkipped;
    }
    const std::string no_namespace = fusetest::enter_private_mount_namespace();
    if (!no_namespace.empty()) {
        std::printf("SKIPPED: no private mount namespace: %s\n", no_namespace.c_str());
        return kSkipped;
    }

    fusetest::TestWorld& world = fusetest::world();
    const std::string error = world.set_up();
    if (!error.empty()) {
        std::printf("FAILED to set up the test world: %s\n", error.c_str());
        world.tear_down();
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    world.tear_down();
    return result;
}
