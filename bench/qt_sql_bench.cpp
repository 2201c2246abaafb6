// The common alternative to our row set, measured for comparison: a QSqlTableModel over the QODBC
// driver with a QDataWidgetMapper showing the first row in eleven line edits, opened completely on
// the data source "AX1": every row fetched (so that the row count is exact), then every value of
// every row read through the model (QSqlTableModel::data), as the mapper reads a row's values
// when it shows the row: the values it would show, as our complete open holds every value. Memory
// is measured as the process holds it, the heap not trimmed (our program does not trim its heap
// either).
//
//   qt_sql_bench TABLE      prints: rows N first_row S fetched S seconds S held_per_row B
//                           peak_per_row B (fetched: the rows fetched, no value read yet;
//                           seconds: with every value read)
#include <QApplication>
#include <QDataWidgetMapper>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QWidget>

#include "process_memory.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString table = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("G_DATA1");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"));
        db.setDatabaseName(QStringLiteral("AX1"));
        if (!db.open()) {
            std::fprintf(stderr, "cannot open AX1: %s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QWidget window;
        std::vector<std::unique_ptr<QLineEdit>> edits;
        QSqlTableModel model(nullptr, db);
        model.setEditStrategy(QSqlTableModel::OnManualSubmit);
        model.setTable(table);
        QDataWidgetMapper mapper;
        mapper.setModel(&model);
        for (int c = 0; c < model.columnCount(); ++c) {
            edits.push_back(std::make_unique<QLineEdit>(&window));
            mapper.addMapping(edits.back().get(), c);
        }
        const size_t before = ax1::bench::residentBytes();
        std::ofstream("/proc/self/clear_refs") << "5";
        QElapsedTimer timer;
        timer.start();
        if (!model.select()) {
            std::fprintf(stderr, "select failed: %s\n", qPrintable(model.lastError().text()));
            return 1;
        }
        mapper.toFirst();
        const double firstRow = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        while (model.canFetchMore())
            model.fetchMore();
        const double fetched = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const long rows = model.rowCount();
        const int columns = model.columnCount();
        size_t sink = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                sink += model.data(model.index(r, c)).userType();
        mapper.toFirst();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (sink == 0) std::fprintf(stderr, "no value was read\n");
        const size_t peak = ax1::bench::peakResidentBytes();
        const size_t held = ax1::bench::residentBytes();
        if (edits.empty() || edits[1]->text().isEmpty()) {
            std::fprintf(stderr, "the first row was not shown\n");
            return 1;
        }
        std::printf("rows %ld first_row %.6f fetched %.6f seconds %.6f held_per_row %.1f "
                    "peak_per_row %.1f\n",
                    rows, firstRow, fetched, seconds,
                    rows ? static_cast<double>(held - before) / static_cast<double>(rows) : 0.0,
                    rows ? static_cast<double>(peak - before) / static_cast<double>(rows) : 0.0);
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    return 0;
}
