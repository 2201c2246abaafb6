// One operator of the load test (tests/faults/test_operators_load.cpp), in a process of its own:
// for SECONDS it reads G_DATA1 again (as F5 does), adds one to the VOLUME of a row picked at
// random among the ROWS rows "L000".., and saves as the window's 確定 does (common/editor.h). A
// save that wrote nothing, or whose outcome was not known, is tried again (the next click), with
// the same change; one that met another operator's change of the row (or was refused) is
// dropped. At the end a change still waiting is tried for a few more seconds.
//
//   operator_child SECONDS SEED ROWS
//
// Prints one line: "saved S refused R notwritten N unknown U earlier E unreachable X pending P
// tries T", where S counts the increments saved (told so, at once or by a later click that found
// an earlier save written), E those found written by a later click, P those left unresolved.
#include "common/editor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: operator_child SECONDS SEED ROWS\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    using ax1::test::Outcome;
    const auto seconds = std::chrono::milliseconds(static_cast<long>(std::atof(argv[1]) * 1000));
    std::mt19937 random(static_cast<unsigned>(std::atol(argv[2])));
    const int rows = std::atoi(argv[3]);
    long saved = 0, refused = 0, notWritten = 0, unknown = 0, earlier = 0, unreachable = 0,
         tries = 0;
    bool pending = false;
    try {
        ax1::test::Editor e;
        e.query.open();
        const auto step = [&] {
            try {
                if (!pending) {
                    e.database.reconnectIfLost();
                    e.query.refresh(*e.query.findField("ORDER_NO"));
                    char key[8];
                    std::snprintf(key, sizeof key, "L%03d", static_cast<int>(random() % rows));
                    const int volume = std::stoi(e.get(key, "VOLUME"));
                    e.set(key, "VOLUME", std::to_string(volume + 1));
                    pending = true;
                }
                const Outcome outcome = e.save();
                ++tries;
                if (e.earlierWritten) ++earlier;
                switch (outcome) {
                case Outcome::Saved:
                    ++saved;
                    pending = false;
                    break;
                case Outcome::Refused:
                    ++refused;
                    pending = false;
                    break;
                case Outcome::Conflict:
                    // Another operator changed the row: the change is dropped, as F5 drops it.
                    ++refused;
                    e.query.cancelUpdates();
                    pending = false;
                    break;
                case Outcome::Cancelled:
                case Outcome::NotWritten:
                    ++notWritten;
                    break;
                case Outcome::Unknown:
                    ++unknown;
                    break;
                }
            } catch (const ax1::EDBEngineError&) {
                // The server could not be reached before the save began: the change waits.
                ++unreachable;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        const auto until = Clock::now() + seconds;
        while (Clock::now() < until)
            step();
        const auto finish = Clock::now() + std::chrono::seconds(10);
        while (pending && Clock::now() < finish)
            step();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "operator_child: %s\n", ex.what());
        return 1;
    }
    std::printf("saved %ld refused %ld notwritten %ld unknown %ld earlier %ld unreachable %ld "
                "pending %d tries %ld\n",
                saved, refused, notWritten, unknown, earlier, unreachable, pending ? 1 : 0, tries);
    return 0;
}
