#include "app/program.h"

#include "app/application.h"
#include "app/busy_pointer.h"
#include "app/error_report.h"
#include "app/work_runner.h"
#include "data/connect/database.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/datetime.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace ax1 {

void reportStartupError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (!Application()) return;
    QMessageBox box(QMessageBox::Critical, Application()->title(),
                    withFullStop(QString::fromStdString(message)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int runProgram(char* programPath, const MainFormFactory& createMainForm, ShowRequest request) {
    // Qt is handed the program's path only, so that it takes no option from the command line.
    static int qtArgc = 1;
    static char* qtArgv[] = {programPath, nullptr};

    std::unique_ptr<TApplication> application;
    std::unique_ptr<TForm> mainForm;
    try {
        application = std::make_unique<TApplication>(qtArgc, qtArgv);
        TSession::defaultSession();
        // The data layer reaches the shell through these hooks: the error report during the
        // apply of the change cache, and the busy pointer while the engine connects or reads.
        setApplicationErrorReport(&showErrorReport);
        setBusyHook([](bool busy) { busy ? BusyPointer::show() : BusyPointer::hide(); });
        // Long work of the data layer runs off the window's thread, with its progress and Cancel.
        installWorkRunner();
        // Date and time texts follow the user's locale, read once at start.
        (void)formatSettings();
        // Qt needs no further preparation for the engine; the main window comes next, hidden.
        mainForm = createMainForm();
    } catch (const std::exception& error) {
        reportStartupError(error.what());
        mainForm.reset();
        return EXIT_FAILURE;
    }

    const int exitCode = application->run(*mainForm, request);

    // The window first: releasing it closes its connection and row set while the application
    // object still exists. The session "Default" lives until the process ends.
    mainForm.reset();
    // A connect the operator gave up may still be waiting for its server.
    joinAbandonedWork();
    removeWorkRunner();
    setApplicationErrorReport(nullptr);
    setBusyHook(nullptr);
    application.reset();
    return exitCode;
}

} // namespace ax1
