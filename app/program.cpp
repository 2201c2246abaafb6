#include "app/program.h"

#include "app/application.h"
#include "app/busy_pointer.h"
#include "app/error_report.h"
#include "app/work_runner.h"
#include "data/connect/database.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/format_settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace ax1 {

namespace {

// The executable's file name, for the program's own lines on stdout and stderr.
std::string programName(const char* path) {
    std::string_view name = path != nullptr ? path : "";
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return name.empty() ? std::string("program") : std::string(name);
}

void printLine(std::FILE* stream, const std::string& name, const QString& text) {
    std::fprintf(stream, "%s: %s\n", name.c_str(), text.toLocal8Bit().constData());
    std::fflush(stream);
}

// Whether the command line or the environment names a display or a platform for Qt: without
// one, Qt's X11 platform fails to start and aborts the process with a message of its own.
bool displayOrPlatformGiven(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        for (const std::string_view option : {"-platform", "-display"}) {
            if (argument == option ||
                (argument.starts_with(option) && argument.size() > option.size() &&
                 argument[option.size()] == '='))
                return true;
        }
    }
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) return true;
    }
    return false;
}

// While the application object is made, Qt's messages are held back. When its platform cannot
// start, Qt reports it in several lines (the plugin's warnings, then a fatal message that
// aborts the process); instead, one line of the program's own goes to stderr, with the reason
// the platform gave, and the process ends with exit code 1. Otherwise the messages held go on
// to the handler that was in place, in their order, once the object exists.
class PlatformStartGuard {
public:
    explicit PlatformStartGuard(std::string name) : name_(std::move(name)) {
        active_ = this;
        previous_ = qInstallMessageHandler(&PlatformStartGuard::handle);
    }
    ~PlatformStartGuard() {
        qInstallMessageHandler(previous_);
        active_ = nullptr;
        for (const Held& held : held_) {
            const QMessageLogContext context(held.file.c_str(), held.line, held.function.c_str(),
                                             held.category.c_str());
            previous_(held.type, context, held.text);
        }
    }
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
        std::string category, file, function;
        int line;
    };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        PlatformStartGuard& self = *active_;
        if (type != QtFatalMsg) {
            self.held_.push_back({type, text, context.category ? context.category : "",
                                  context.file ? context.file : "",
                                  context.function ? context.function : "", context.line});
            return;
        }
        // The platform plugin's own warning says why ("could not connect to display :9").
        QString reason = QStringLiteral("the window system's platform could not start");
        for (const Held& held : self.held_) {
            if (std::string_view(held.category).starts_with("qt.qpa")) {
                reason = held.text.simplified();
                break;
            }
        }
        printLine(stderr, self.name_, QStringLiteral("cannot open the window: ") + reason);
        std::_Exit(EXIT_FAILURE);
    }

    static inline PlatformStartGuard* active_ = nullptr;
    std::string name_;
    QtMessageHandler previous_ = nullptr;
    std::vector<Held> held_;
};

// The process exit code for an argument the program does not know.
constexpr int kUsageExitCode = 2;

} // namespace

void reportStartupError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (!Application()) return;
    QMessageBox box(QMessageBox::Critical, Application()->title(),
                    withFullStop(QString::fromStdString(message)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {

// Start-up steps 1 to 3, the run and shutdown. afterApplication, when given, runs once the
// application object exists; a non-zero result ends the process with it, nothing shown.
int runApplication(int& argc, char** argv, const std::string& name,
                   const MainFormFactory& createMainForm, ShowRequest request,
                   const std::function<int()>& afterApplication) {
    std::unique_ptr<TApplication> application;
    std::unique_ptr<TForm> mainForm;
    try {
        {
            const PlatformStartGuard guard(name);
            application = std::make_unique<TApplication>(argc, argv);
        }
        if (afterApplication) {
            if (const int code = afterApplication(); code != 0) return code;
        }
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
    // Work the program let go (a connect given up, a read stopped, a connection closing) is
    // waited for a few seconds at most. What still waits for a server that does not answer then
    // ends with the process: the system drops its connections, and the server rolls back what
    // was not committed.
    if (!joinAbandonedWork(std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(kExitWaitMs))) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    removeWorkRunner();
    setApplicationErrorReport(nullptr);
    setBusyHook(nullptr);
    application.reset();
    return exitCode;
}

} // namespace

int runProgram(char* programPath, const MainFormFactory& createMainForm, ShowRequest request) {
    // Qt is handed the program's path only, so that it takes no option from the command line.
    static int qtArgc = 1;
    static char* qtArgv[] = {programPath, nullptr};
    return runApplication(qtArgc, qtArgv, programName(programPath), createMainForm, request, {});
}

int runProgram(int& argc, char** argv, const ProgramIdentity& identity,
               const MainFormFactory& createMainForm, ShowRequest request) {
    const std::string name = programName(argc > 0 ? argv[0] : nullptr);

    // --help and --version first, before anything needs a display. Qt's options are not known
    // here (the application object takes them later); single-dash words are read as long
    // options, so that "-reverse" is not taken for "-r -e -v ...".
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromStdString(identity.description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    (void)parser.parse(arguments);
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Without an application object Qt cannot name the executable in the usage line.
        if (const auto end = text.indexOf(QLatin1Char('\n')); end >= 0)
            text.replace(
                0, end, QStringLiteral("Usage: %1 [Qt options]").arg(QString::fromStdString(name)));
        text += QStringLiteral(
            "\nQt's own options are taken as by every Qt program, among them -platform NAME,\n"
            "-display DISPLAY, -style STYLE, -stylesheet FILE, -qwindowgeometry GEOMETRY and\n"
            "-reverse. The data source is AX1 of the ODBC configuration.\n");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", name.c_str(), identity.version.c_str());
        std::fflush(stdout);
        return EXIT_SUCCESS;
    }

    if (!displayOrPlatformGiven(argc, argv)) {
        printLine(stderr, name,
                  QStringLiteral("no display to open the window on (neither DISPLAY nor "
                                 "WAYLAND_DISPLAY is set)"));
        return EXIT_FAILURE;
    }

    // Before the application object, so that its first window already carries it.
    QGuiApplication::setDesktopFileName(QString::fromStdString(identity.desktopFileName));
    return runApplication(argc, argv, name, createMainForm, request, [&]() -> int {
        QCoreApplication::setApplicationVersion(QString::fromStdString(identity.version));
        // What Qt did not take as its own.
        if (argc > 1) {
            printLine(stderr, name,
                      QStringLiteral("unknown argument \"%1\" (%2 --help lists the options)")
                          .arg(QString::fromLocal8Bit(argv[1]), QString::fromStdString(name)));
            return kUsageExitCode;
        }
        return 0;
    });
}
} // namespace ax1
