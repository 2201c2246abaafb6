// Test entry for the Qt layers: the program's own application object on the offscreen platform
// unless told otherwise.
#include "app/application.h"
#include "app/work_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test stands for a run of the program, and the process runs them all, in any order: what
// the shell keeps for a run is put back before the next test starts.
class FreshRun : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ax1::forgetQuitRequest(); }
};

} // namespace

int main(int argc, char** argv) {
    // Started by hand or by another runner than ctest, the same environment as ctest gives: the
    // offscreen platform, the runtime folder of the build folder, and no session bus (nothing
    // autolaunches one that would outlive the tests).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", AX1_BINARY_DIR "/xdg-runtime", 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no application.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    ax1::TApplication app(argc, argv);
    // Long work runs off the window's thread, as in the program.
    ax1::installWorkRunner();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
    const int result = RUN_ALL_TESTS();
    ax1::joinAbandonedWork();
    ax1::removeWorkRunner();
    return result;
}
