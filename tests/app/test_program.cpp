// A whole run of the shell in a process of its own: exit code, shutdown order, start-up errors.
#include "app/work_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProbeRun runProbe(const QString& mode, const QStringList& arguments = {}) {
    QProcess probe;
    probe.start(QStringLiteral(AX1_APP_PROBE), QStringList{mode} + arguments);
    EXPECT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    return {probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput()),
            QString::fromUtf8(probe.readAllStandardError())};
}

TEST(Program, EndsWithZeroAfterTheWindowClosesReleasingTheWindowFirst) {
    const ProbeRun run = runProbe(QStringLiteral("close"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("activated\n"
                                      "form released, application alive\n"
                                      "application released after the run\n"));
}

// Work let go that never ends (a connect waiting for a server that does not answer) holds the
// end of the program a few seconds at most; it then ends with its exit code all the same.
TEST(Program, WorkThatNeverEndsHoldsTheEndAFewSecondsAtMost) {
    QElapsedTimer clock;
    clock.start();
    const ProbeRun run = runProbe(QStringLiteral("stuck-work"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_GE(clock.elapsed(), ax1::kExitWaitMs);
    EXPECT_LT(clock.elapsed(), ax1::kExitWaitMs + 2000);
    EXPECT_EQ(run.out, QStringLiteral("let go\n"
                                      "form released, application alive\n"));
}

TEST(Program, AStartUpErrorShowsAnErrorBoxWritesStderrAndFails) {
    const ProbeRun run = runProbe(QStringLiteral("startup-error"));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Form1: the window cannot be made")))
        << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("box icon=3 title=app_probe text=Form1: the window cannot "
                                      "be made.\n"
                                      "application released after the run\n"));
}

// Qt's own options reach the application object and are taken out of the command line (a
// left-over argument would end the run with 2); the desktop file name and the version are set
// before the window exists.
TEST(Program, TheCommandLineGivesQtItsOptionsAndTheWindowSystemTheDesktopFileName) {
    const ProbeRun run = runProbe(QStringLiteral("command-line"),
                                  {QStringLiteral("-style"), QStringLiteral("Windows"),
                                   QStringLiteral("-platform"), QStringLiteral("offscreen")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // (Fusion without the option.)
    EXPECT_TRUE(run.out.startsWith(
        QStringLiteral("style=windows desktop=org.example.Probe version=9.8.7\n")))
        << run.out.toStdString();

    const ProbeRun unknown =
        runProbe(QStringLiteral("command-line"), {QStringLiteral("--no-such")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.trimmed(),
              QStringLiteral("app_probe: unknown argument \"--no-such\" (app_probe --help lists "
                             "the options)"));
    EXPECT_EQ(unknown.out, QString());
}

} // namespace
