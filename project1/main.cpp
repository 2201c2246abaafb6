// Project1: the record editor of G_DATA1.
#include "app/program.h"
#include "ui/accessible_states.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
    const ax1::ProgramIdentity identity{
        AX1_VERSION, "Record editor for the table G_DATA1 of the ODBC data source AX1.",
        AX1_DESKTOP_FILE_NAME};
    ax1::installAccessibleStates();
    // The window is passed as a factory, so no TForm1 exists until runProgram calls it, after the
    // accessible states are installed.
    return ax1::runProgram(argc, argv, identity, [] { return std::make_unique<ax1::TForm1>(); });
}
