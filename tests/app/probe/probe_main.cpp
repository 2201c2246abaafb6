// A whole run of the program shell in its own process, for the tests of start-up, shutdown order
// and exit code. The mode is the first argument:
//   close          the main window closes itself after its first activation;
//   startup-error  making the main window fails; the error box is answered with OK;
//   command-line   the program's own start from its command line (the arguments after the
//                  mode): the window prints the style, desktop file name and version it got,
//                  then closes.
//   stuck-work     the window lets go of work that never ends (as a connect given up that
//                  waits for a server that does not answer), then closes.
#include "app/application.h"
#include "app/program.h"
#include "data/core/errors.h"
#include "data/core/off_thread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

class ProbeForm : public ax1::TForm {
public:
    ProbeForm() {
        setWindowTitle(QStringLiteral("Form1"));
        OnActivate = [](ax1::TForm& self) {
            std::printf("activated\n");
            QTimer::singleShot(0, &self, &QWidget::close);
        };
    }
    ~ProbeForm() override {
        std::printf("form released, application %s\n", ax1::Application() ? "alive" : "gone");
    }
};

void answerBoxes() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("box icon=%d title=%s text=%s\n", static_cast<int>(box->icon()),
                        box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData());
            std::fflush(stdout);
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer->start(5);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "command-line") == 0) {
        // The mode's word taken out: the program's path, then the arguments after it.
        argv[1] = argv[0];
        int programArgc = argc - 1;
        const ax1::ProgramIdentity identity{"9.8.7", "The shell's probe.", "org.example.Probe"};
        return ax1::runProgram(programArgc, argv + 1, identity, [] {
            auto form = std::make_unique<ProbeForm>();
            form->OnActivate = [](ax1::TForm& self) {
                std::printf("style=%s desktop=%s version=%s\n",
                            QApplication::style()->name().toUtf8().constData(),
                            QGuiApplication::desktopFileName().toUtf8().constData(),
                            QCoreApplication::applicationVersion().toUtf8().constData());
                QTimer::singleShot(0, &self, &QWidget::close);
            };
            return form;
        });
    }
    if (argc > 1 && std::strcmp(argv[1], "stuck-work") == 0) {
        return ax1::runProgram(argv[0], [] {
            auto form = std::make_unique<ProbeForm>();
            form->OnActivate = [](ax1::TForm& self) {
                ax1::letGo([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
                std::printf("let go\n");
                QTimer::singleShot(0, &self, &QWidget::close);
            };
            return form;
        });
    }
    const bool startupError = argc > 1 && std::strcmp(argv[1], "startup-error") == 0;
    const int code = ax1::runProgram(argv[0], [startupError]() -> std::unique_ptr<ax1::TForm> {
        if (startupError) {
            answerBoxes();
            throw ax1::EDatabaseError("Form1: the window cannot be made");
        }
        return std::make_unique<ProbeForm>();
    });
    std::printf("application %s after the run\n", qApp ? "alive" : "released");
    return code;
}
