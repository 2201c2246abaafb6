// The memo benchmark: rows of G_DATA1 whose SCRIP holds up to 16 MiB in each form a memo takes,
// shown by the window (Form1 with its TDBMemo, on a private SQLite file) and typed into. Prints,
// for each form, the time from Next or Prior to the row on screen against 100 ms, and the cost
// of each kind of key (at the start, the middle and the end of the text) and of scrolling
// against 5 ms. Figures are printed, never asserted.
//
//   memo_bench [--rounds N] [--label TEXT]
//
// The platform is QT_QPA_PLATFORM's (offscreen when it is unset): bench/memo-bench runs it
// offscreen and under Xvfb.
#include "bench_env.h"
#include "raw_odbc.h"

#include "app/application.h"
#include "app/work_runner.h"
#include "ui/form1.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace ax1;
using namespace ax1::bench;

namespace {

constexpr double kShowTargetMs = 100;
constexpr double kKeyTargetMs = 5;
constexpr long kMiB = 1024 * 1024;

// One form of memo: a label and the SQLite expression that makes it, at most 16 MiB.
struct MemoForm {
    std::string name;
    std::string sql;
};

long utf8Bytes(const std::string& s) {
    return static_cast<long>(s.size());
}

// `pattern` (a SQLite string literal's text) repeated to fill `bytes` bytes, `end` (an SQL
// expression, may be empty) after each copy.
std::string repeated(const std::string& pattern, const std::string& end, long endBytes,
                     long bytes) {
    const long copies = bytes / (utf8Bytes(pattern) + endBytes);
    std::string copy = "'" + pattern + "'";
    if (!end.empty()) copy += " || " + end;
    return "replace(hex(zeroblob(" + std::to_string(copies) + ")), '00', " + copy + ")";
}

std::vector<MemoForm> memoForms() {
    const std::string crlf = "char(13, 10)", lf = "char(10)";
    const std::string line = "Order A24010001 checked, batch B2401 ok; volume 120, grade 304L.";
    const std::string han = "訂製號碼品名規格不銹鋼板熱軋捲，首批試產。";
    const std::string hanLine = "不銹鋼板 304，首批試產 A24010001，批號 B2401。";
    return {
        {"one run of 16 MiB (no break)", "replace(hex(zeroblob(8388608)), '0', 'x')"},
        {"words, one line of 16 MiB", repeated("lorem ipsum dolor sit amet, ", "", 0, 16 * kMiB)},
        {"lines of 66 B, CR LF", repeated(line, crlf, 2, 16 * kMiB)},
        {"lines of 66 B, lone LF", repeated(line, lf, 1, 16 * kMiB)},
        {"Chinese, one line of 16 MiB", repeated(han, "", 0, 16 * kMiB)},
        {"mix: Chinese CR LF, a run, LF lines",
         repeated(hanLine, crlf, 2, 6 * kMiB) + " || " +
             repeated("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo", "", 0, 4 * kMiB) + " || " +
             repeated(line, lf, 1, 6 * kMiB - 4096)},
    };
}

std::string readSchema() {
    std::ifstream in(std::string(AX1_SOURCE_DIR) + "/schema/sqlite.sql");
    std::stringstream text;
    std::string line;
    while (std::getline(in, line))
        text << line.substr(0, line.find("--")) << "\n";
    return text.str();
}

// The table with a short row before every memo form and after the last one.
void makeTable(RawConnection& c, const std::vector<MemoForm>& forms) {
    std::stringstream schema(readSchema());
    std::string statement;
    while (std::getline(schema, statement, ';'))
        if (statement.find_first_not_of(" \n") != std::string::npos) c.exec(statement);
    const auto shortRow = [&c](size_t i) {
        c.exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('S" + std::to_string(i) +
               "', 'a short memo')");
    };
    shortRow(0);
    for (size_t i = 0; i < forms.size(); ++i) {
        c.exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('M" + std::to_string(i + 1) + "', " +
               forms[i].sql + ")");
        shortRow(i + 1);
    }
    const long over = c.scalar("SELECT COUNT(*) FROM G_DATA1 WHERE length(CAST(SCRIP AS BLOB)) > " +
                               std::to_string(16 * kMiB));
    if (over != 0) throw std::runtime_error("a memo form is over 16 MiB");
}

double msSince(Clock::time_point t0) {
    return secondsSince(t0) * 1000.0;
}

void settle() {
    QApplication::processEvents();
}

void sendKey(QWidget* to, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
             const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(to, &release);
}

struct Shown {
    double move = 0;  // the click to the row current with every control told
    double shown = 0; // ... and the window painted
    double whole = 0; // ... and the whole text in the memo's document
};

// A click on `button` and the window painted, then the event loop run until the memo holds the
// whole text.
Shown showBy(TForm1& form, QAbstractButton* button) {
    Shown s;
    const auto t0 = Clock::now();
    button->click();
    s.move = msSince(t0);
    form.repaint();
    s.shown = msSince(t0);
    while (form.DBMemo1->filling())
        settle();
    s.whole = msSince(t0);
    settle();
    return s;
}

double medianOf(std::vector<double> v) {
    return median(std::move(v));
}

// The cost of one key, median over `count` presses, each with the window's events (its paint)
// handled after it.
double perKey(int count, const std::function<void()>& press) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        press();
        settle();
        times.push_back(msSince(t0));
    }
    return medianOf(times);
}

void placeCaret(TDBMemo& memo, int position) {
    QTextCursor c(memo.document());
    c.setPosition(position);
    memo.setTextCursor(c);
    settle();
}

struct KeyKind {
    const char* name;
    int key;
    const char* text;
};

const KeyKind kKeys[] = {
    {"type a character", Qt::Key_A, "a"},
    {"Backspace", Qt::Key_Backspace, ""},
    {"Delete", Qt::Key_Delete, ""},
    {"Enter", Qt::Key_Return, "\r"},
    {"Left", Qt::Key_Left, ""},
    {"Right", Qt::Key_Right, ""},
    {"Up", Qt::Key_Up, ""},
    {"Down", Qt::Key_Down, ""},
    {"End (of the line)", Qt::Key_End, ""},
    {"Home (of the line)", Qt::Key_Home, ""},
};

std::string ms(double v) {
    return fixed(v, v < 10 ? 2 : 1);
}

struct Options {
    int rounds = 3;
    std::string label;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--label" && i + 1 < argc)
            o.label = argv[++i];
        else
            throw std::runtime_error("usage: memo_bench [--rounds N] [--label TEXT]");
    }
    return o;
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    OdbcSetup odbc("127.0.0.1", "0");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ax1-memo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } remove{dir};
    const Target target{Driver::SQLite, (dir / "memo.db").string(), "StepAPI=1;Timeout=5000"};
    odbc.useTarget(target);
    const std::vector<MemoForm> forms = memoForms();
    {
        RawConnection c(odbc.connectionString(target));
        makeTable(c, forms);
    }

    TForm1 form;
    form.show();
    form.activateWindow();
    for (int i = 0; i < 2000 && !form.Query1.active(); ++i) {
        settle();
        QThread::msleep(5);
    }
    if (!form.Query1.active()) throw std::runtime_error("Form1 did not open Query1");
    settle();
    TDBMemo& memo = *form.DBMemo1;

    std::cout << "== memo" << (o.label.empty() ? "" : " (" + o.label + ")")
              << ": Next / Prior onto a row, to the window painted (target " << kShowTargetMs
              << " ms); median of " << o.rounds << " ==\n";
    Table shows({"memo", "bytes", "move alone", "Next: shown", "Prior: shown", "worst", "target",
                 "whole text in"});
    std::vector<double> worstShown;
    double shownLo = 1e30, shownHi = 0;
    for (size_t i = 0; i < forms.size(); ++i) {
        // On the short row before the form's row.
        std::vector<double> alone, next, prior, whole;
        for (int r = 0; r < o.rounds; ++r) {
            // The move with the memo unbound: what the data layer and the other controls take.
            memo.setDataSource(nullptr);
            alone.push_back(showBy(form, form.bitbtnNext).shown);
            showBy(form, form.BitBtnprior);
            memo.setDataSource(&form.DataSource1);
            settle();
            const Shown n = showBy(form, form.bitbtnNext);
            next.push_back(n.shown);
            whole.push_back(n.whole);
            showBy(form, form.bitbtnNext);
            prior.push_back(showBy(form, form.BitBtnprior).shown);
            showBy(form, form.BitBtnprior);
        }
        const double worst = std::max(*std::max_element(next.begin(), next.end()),
                                      *std::max_element(prior.begin(), prior.end()));
        showBy(form, form.bitbtnNext); // onto the form's row
        const std::string bytes = std::to_string(form.Query1SCRIP->asString().size());
        for (const double m : {medianOf(next), medianOf(prior)}) {
            shownLo = std::min(shownLo, m);
            shownHi = std::max(shownHi, m);
        }
        shows.add({forms[i].name, bytes, ms(medianOf(alone)), ms(medianOf(next)),
                   ms(medianOf(prior)), ms(worst), verdict(worst / kShowTargetMs, 1.0),
                   ms(medianOf(whole))});
        showBy(form, form.bitbtnNext); // onto the next short row
    }
    shows.print();
    summary("memo", "SQLite",
            fixed(shownLo, 0) + "–" + fixed(shownHi, 0) + " ms" +
                (o.label.empty() ? "" : " (" + o.label + ")"),
            "≤ " + fixed(kShowTargetMs, 0) + " ms", shownHi > kShowTargetMs);
    std::cout << "(\"move alone\": the same click with the memo unbound. \"whole text in\": the "
                 "rest of the text goes into the document while the event loop is idle.)\n\n";

    std::cout << "== memo" << (o.label.empty() ? "" : " (" + o.label + ")")
              << ": a key in the memo, with its paint (target " << kKeyTargetMs
              << " ms a key); median of 10 presses ==\n";
    Table keys({"memo", "key", "at the start", "in the middle", "at the end", "target"});
    form.Query1.first();
    settle();
    for (size_t i = 0; i < forms.size(); ++i) {
        showBy(form, form.bitbtnNext);
        memo.setFocus(Qt::TabFocusReason);
        settle();
        // The first key starts the edit state.
        placeCaret(memo, 0);
        const double first = perKey(1, [&] { sendKey(&memo, Qt::Key_A, {}, QStringLiteral("a")); });
        keys.add({forms[i].name, "first key (starts editing)", ms(first), "", "",
                  verdict(first / kKeyTargetMs, 1.0)});
        for (const KeyKind& k : kKeys) {
            std::vector<std::string> row{forms[i].name, k.name};
            double worst = 0;
            for (const double where : {0.0, 0.5, 1.0}) {
                const int end = memo.document()->characterCount() - 1;
                placeCaret(memo, static_cast<int>(end * where));
                const double t =
                    perKey(10, [&] { sendKey(&memo, k.key, {}, QString::fromLatin1(k.text)); });
                worst = std::max(worst, t);
                row.push_back(ms(t));
            }
            row.push_back(verdict(worst / kKeyTargetMs, 1.0));
            keys.add(row);
        }
        // Scrolling from the top: the wheel and Page Down.
        placeCaret(memo, 0);
        memo.verticalScrollBar()->setValue(0);
        settle();
        const double wheel = perKey(30, [&] {
            const QPoint at(20, 20);
            QWheelEvent w(at, memo.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo.viewport(), &w);
        });
        // The first line shown tells that the wheel did scroll.
        const std::string scrolled =
            "wheel down (to line " + std::to_string(memo.verticalScrollBar()->value()) + ")";
        keys.add({forms[i].name, scrolled, ms(wheel), "", "", verdict(wheel / kKeyTargetMs, 1.0)});
        const double page = perKey(20, [&] { sendKey(&memo, Qt::Key_PageDown); });
        keys.add({forms[i].name, "Page Down", ms(page), "", "", verdict(page / kKeyTargetMs, 1.0)});
        // Leaving writes the edited text back.
        const auto t0 = Clock::now();
        sendKey(&memo, Qt::Key_Tab);
        settle();
        keys.add({forms[i].name, "Tab out (writes back)", ms(msSince(t0)), "", "", ""});
        form.Query1.cancel();
        settle();
        showBy(form, form.bitbtnNext); // onto the next short row
    }
    keys.print();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    installWorkRunner();
    int result = 1;
    try {
        result = run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "memo_bench: " << e.what() << "\n";
    }
    joinAbandonedWork();
    removeWorkRunner();
    return result;
}
