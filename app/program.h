// The whole life of the process: start-up, the run, shutdown.
#pragma once

#include "app/application.h"
#include "app/form.h"

#include <functional>
#include <memory>
#include <string>

namespace ax1 {

using MainFormFactory = std::function<std::unique_ptr<TForm>()>;

// Start-up: the application object with its title and icon, the session "Default", then the main
// window made hidden by createMainForm. An error in these steps is shown in a critical box and
// written to stderr, and the exit code is 1. Otherwise the window is shown for the show request
// and the event loop runs until the main window closes; then the window (with everything it
// owns) is released, then the application object. Returns the exit code (0 on a normal end).
// programPath is the executable's path as the process was started (argv[0]); nothing else of
// the command line is read.
int runProgram(char* programPath, const MainFormFactory& createMainForm,
               ShowRequest request = ShowRequest::Normal);

// The system error box of a failed start-up: the text on stderr, and in a critical box when an
// application object exists.
void reportStartupError(const std::string& message);

} // namespace ax1
