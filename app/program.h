// The whole life of the process: start-up, the run, shutdown.
#pragma once

#include "app/application.h"
#include "app/form.h"

#include <functional>
#include <memory>
#include <string>

namespace ax1 {

using MainFormFactory = std::function<std::unique_ptr<TForm>()>;

// What the program says of itself on its command line and to the window system.
struct ProgramIdentity {
    // Printed by --version after the program's name.
    std::string version;
    // One line under the usage of --help.
    std::string description;
    // The name of the program's desktop entry without ".desktop": the window system matches
    // the program's windows to that entry by it (Wayland's application id).
    std::string desktopFileName;
};

// Start-up: the application object with its title and icon, the session "Default", then the main
// window made hidden by createMainForm. An error in these steps is shown in a critical box and
// written to stderr, and the exit code is 1. Otherwise the window is shown for the show request
// and the event loop runs until the main window closes; then the window (with everything it
// owns) is released, then the application object. Returns the exit code (0 on a normal end).
// programPath is the executable's path as the process was started (argv[0]); nothing else of
// the command line is read (the shell's own tests run it so).
int runProgram(char* programPath, const MainFormFactory& createMainForm,
               ShowRequest request = ShowRequest::Normal);

// The same run for the program started from its command line, which is read before anything
// else happens:
//   -h, --help     prints the usage and the options to stdout and returns 0;
//   -v, --version  prints the program's name and identity.version and returns 0;
//   Qt's own options (-platform, -display, -style, ...) go to the application object, which
//   takes them out of argc and argv; any argument left then is refused with a line on stderr
//   and the exit code 2.
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY, and no platform named by -platform or
// QT_QPA_PLATFORM), and when the window system's platform cannot start, one line of the
// program's own goes to stderr and the exit code is 1; nothing is shown. The program's name in
// these lines is the executable's file name. argc must outlive the run.
int runProgram(int& argc, char** argv, const ProgramIdentity& identity,
               const MainFormFactory& createMainForm, ShowRequest request = ShowRequest::Normal);

// The system error box of a failed start-up: the text on stderr, and in a critical box when an
// application object exists.
void reportStartupError(const std::string& message);

} // namespace ax1
