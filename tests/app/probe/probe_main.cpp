// A whole run of the program shell in its own process, for the tests of start-up, shutdown order
// and exit code. The mode is the first argument:
//   close          the main window closes itself after its first activation;
//   startup-error  making the main window fails; the error box is answered with OK.
#include "app/application.h"
#include "app/program.h"
#include "data/core/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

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
