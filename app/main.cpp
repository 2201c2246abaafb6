// Project1: the record editor of G_DATA1.
#include "app/program.h"

#include <QLabel>

namespace {

// Stands in for the window Form1 until the record editor window exists.
class StandInForm : public ax1::TForm {
public:
    StandInForm() {
        setWindowTitle(QStringLiteral("Form1"));
        resize(758, 568);
        auto* label = new QLabel(QStringLiteral("G_DATA1"), this);
        label->move(24, 24);
    }
};

} // namespace

int main(int /*argc*/, char** argv) {
    return ax1::runProgram(argv[0], [] { return std::make_unique<StandInForm>(); });
}
