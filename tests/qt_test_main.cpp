// Test entry for the Qt layers: the program's own application object on the offscreen platform
// unless told otherwise.
#include "app/application.h"
#include "app/work_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    ax1::TApplication app(argc, argv);
    // Long work runs off the window's thread, as in the program.
    ax1::installWorkRunner();
    const int result = RUN_ALL_TESTS();
    ax1::joinAbandonedWork();
    ax1::removeWorkRunner();
    return result;
}
