// Shared pieces of the save fault tests: a table read whole through the second connection, a
// fresh G_DATA1 with the sample rows, a mixed change cache made in Form1, and the rows the window's
// row set holds.
#pragma once

#include "app/application.h"
#include "app/error_report.h"
#include "common/db_fixture.h"
#include "data/hooks/shell_hooks.h"
#include "data/rowset/query.h"
#include "data/values/local_clock.h"
#include "ui/form1.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ax1::test {

inline const QString kSaveFailed = QString::fromUtf8("存檔失敗 ");

// The data layer reaches the application error report as in the program: a cached change's
// error during the apply shows at once.
class ProgramErrorReport {
public:
    ProgramErrorReport() { setApplicationErrorReport(&showErrorReport); }
    ~ProgramErrorReport() { setApplicationErrorReport(nullptr); }
    ProgramErrorReport(const ProgramErrorReport&) = delete;
    ProgramErrorReport& operator=(const ProgramErrorReport&) = delete;
};

// Every column of every row, in REC_NO order: two tables compare equal only when they hold the
// same rows with the same values.
inline Rows tableContents(TestDatabase& db) {
    return db.query("SELECT REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, DATE_3, "
                    "DATE_4, ISCHANGE, SCRIP FROM G_DATA1 ORDER BY REC_NO");
}

// The same without REC_NO: PostgreSQL's key counter does not go back with a roll back, so a save
// that goes through after one that did not gives its new rows other numbers.
inline Rows withoutKeys(Rows rows) {
    for (auto& row : rows)
        row.erase(row.begin());
    return rows;
}

// G_DATA1 made again (its key counter starts afresh) with the four sample rows.
inline void freshTable(TestDatabase& db) {
    db.exec("DROP TABLE G_DATA1");
    for (const std::string& statement : TestDatabase::schemaStatements(db.backend()))
        db.exec(statement);
    db.insertSampleRows();
}

// A fixed local clock, so that the dates of new rows are the same in every run of a test.
inline void fixTheClock() {
    setLocalClock([] { return CivilDateTime{2024, 5, 17, 9, 30, 0, 0}; });
}

// On the sample rows: GRADE of A0001 modified, A0002 modified with a new order number, A0003
// deleted, two new rows appended, the second one still in insert state (the save posts it).
// Starts from the first row. Through the window's own commands and fields, without waiting for the
// platform.
inline void makeMixedCache(TForm1& form) {
    TQuery& q = form.Query1;
    for (int i = 0; i < q.recordCount(); ++i)
        q.prior();
    q.edit();
    form.Query1GRADE->setText("改 304");
    q.next();
    q.edit();
    form.Query1ORDER_NO->setText("A0002X");
    form.Query1SCRIP->setText("moved");
    q.next();
    q.deleteRecord();
    form.BitBtnAppendClick(form.BitBtnAppend);
    form.Query1ORDER_NO->setText("N0001");
    form.Query1GRADE->setText("新品 A");
    form.Query1SCRIP->setText("first new");
    form.BitBtnAppendClick(form.BitBtnAppend);
    form.Query1ORDER_NO->setText("N0002");
    form.Query1VOLUME->setText("9");
}

// ORDER_NO and GRADE of every row of the row set, first to last; the current row is left on the
// last row.
inline std::vector<std::string> rowSetRows(TForm1& form) {
    TQuery& q = form.Query1;
    std::vector<std::string> out;
    if (!q.hasCurrentRow()) return out;
    for (int i = 0; i < q.recordCount(); ++i)
        q.prior();
    for (int i = 0; i < q.recordCount(); ++i) {
        out.push_back(form.Query1ORDER_NO->asString() + "|" + form.Query1GRADE->asString());
        q.next();
    }
    return out;
}

// The same of a table's contents (columns 1 and 2 of tableContents).
inline std::vector<std::string> tableRows(const Rows& contents) {
    std::vector<std::string> out;
    for (const auto& row : contents)
        out.push_back(row[1].value_or("") + "|" + row[2].value_or(""));
    return out;
}

} // namespace ax1::test
