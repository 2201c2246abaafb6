// A save of many new rows in a process of its own, for the test that kills it with SIGKILL in the
// middle (tests/faults/test_killed_save.cpp). It opens the row set on "AX1" as the window does,
// appends ROWS rows into the change cache, then runs the save's steps: begin, apply, commit the
// database transaction, commit the cache.
//
//   save_child ROWS STOP
//     call:K     after the K-th engine call of the save print "at K" and wait to be killed
//     go:K       print "at K" after the K-th engine call and go on (at the end, wait to be killed)
//     applied    print "applied" once the cache is applied, before the commit, and wait
//     committed  print "committed" once the database has committed, and wait
//
// Prints "ready" when the cache is filled and "done CALLS" when the save has ended; any error
// goes to standard error with exit code 1.
#include "data/connect/database.h"
#include "data/engine/odbc/odbc.h"
#include "data/fields/fields.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(2);
}

[[noreturn]] void waitToBeKilled() {
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_child ROWS STOP\n");
        return 1;
    }
    const int rows = std::atoi(argv[1]);
    const std::string stop = argv[2];
    const bool pauseAtCall = stop.rfind("call:", 0) == 0;
    const bool goOnAtCall = stop.rfind("go:", 0) == 0;
    const long atCall =
        pauseAtCall || goOnAtCall ? std::atol(stop.c_str() + stop.find(':') + 1) : 0;
    try {
        ax1::TDatabase database1;
        ax1::TUpdateSQL updateSQL1;
        ax1::TQuery query1;
        ax1::assembleGData1(query1, updateSQL1);
        query1.open();
        char orderNo[16];
        for (int i = 0; i < rows; ++i) {
            query1.append();
            std::snprintf(orderNo, sizeof orderNo, "K%05d", i);
            query1.findField("ORDER_NO")->setText(orderNo);
            query1.findField("GRADE")->setText("kill test");
            query1.findField("SCRIP")->setText("row " + std::to_string(i));
        }
        query1.post();
        say("ready");

        if (atCall > 0) {
            ax1::odbc::FaultInjection::onCall([atCall, pauseAtCall](long call) {
                if (call != atCall) return;
                say("at " + std::to_string(call));
                if (pauseAtCall) waitToBeKilled();
            });
        }
        ax1::odbc::FaultInjection::arm(0);
        database1.startTransaction();
        query1.applyUpdates();
        if (stop == "applied") {
            say("applied");
            waitToBeKilled();
        }
        database1.commit();
        if (stop == "committed") {
            say("committed");
            waitToBeKilled();
        }
        query1.commitUpdates();
        say("done " + std::to_string(ax1::odbc::FaultInjection::calls()));
        ax1::odbc::FaultInjection::onCall({});
        // Told to go on, it may end its save before the kill comes: it is still there for it.
        if (goOnAtCall) waitToBeKilled();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save_child: %s\n", e.what());
        return 1;
    }
    return 0;
}
