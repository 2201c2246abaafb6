// Project1: the record editor of G_DATA1.
#include "app/program.h"
#include "ui/form1.h"

int main(int /*argc*/, char** argv) {
    return ax1::runProgram(argv[0], [] { return std::make_unique<ax1::TForm1>(); });
}
