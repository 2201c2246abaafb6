// Values that no one here wrote: each is read through the row set, by the native read and by the
// ODBC driver, under locales that write numbers and dates each their own way; another column of
// its row is changed and saved, and the value is then found in the table exactly as it was
// (SQLite: its storage class and bytes, a REAL to the bit; PostgreSQL: its text), and shown as
// stored.
#include "common/db_fixture.h"
#include "common/hostile_values.h"
#include "common/locales.h"
#include "common/scoped_env.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/format_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ax1;
using ax1::test::Backend;
using ax1::test::Hostile;
using ax1::test::kPostgresHostile;
using ax1::test::kSqliteHostile;
using ax1::test::Rows;

namespace {

// The row set, its connection and its statements, as the window has them.
struct Editor {
    Editor() {
        assembleGData1(q, update);
        q.open();
    }
    // Makes the row with this REC_NO text current.
    bool goTo(const std::string& recNo) {
        q.first();
        for (int i = 0; i < q.recordCount(); ++i, q.next())
            if (q.findField("REC_NO")->displayText() == recNo) return true;
        return false;
    }
    bool save() {
        database.startTransaction();
        try {
            q.applyUpdates();
            database.commit();
            q.commitUpdates();
            return true;
        } catch (const std::exception&) {
            database.rollback();
            q.cancelUpdates();
            return false;
        }
    }
    TDatabase database;
    TQuery q;
    TUpdateSQL update;
};

class StoredValues : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setFormatSettings(FormatSettings{});
        setApplicationErrorReport([this](const std::exception& e) { reports.push_back(e.what()); });
        if (backend() == Backend::PostgreSQL)
            for (const char* sql : ax1::test::kPostgresHostileColumns)
                exec(sql);
    }
    void TearDown() override { setApplicationErrorReport(nullptr); }

    std::vector<Hostile> cases() const {
        if (backend() == Backend::SQLite)
            return {std::begin(kSqliteHostile), std::end(kSqliteHostile)};
        return {std::begin(kPostgresHostile), std::end(kPostgresHostile)};
    }

    // The value exactly as the table holds it: SQLite its storage class and bytes (a REAL as the
    // text that gives back its double), PostgreSQL its text.
    std::string stored(const std::string& column, const std::string& where) {
        const std::string expr = backend() == Backend::SQLite
                                     ? "typeof(" + column + ") || ':' || CASE typeof(" + column +
                                           ") WHEN 'real' THEN quote(" + column + ") ELSE hex(" +
                                           column + ") END"
                                     : column + "::text";
        return query("SELECT " + expr + " FROM G_DATA1 WHERE " + where).at(0).at(0).value_or("?");
    }

    // Rows H1, H2 ... with one hostile value each (REC_NO given where the value is one); their
    // REC_NO texts.
    std::vector<std::string> insertCases() {
        exec("DELETE FROM G_DATA1");
        std::vector<std::string> recNos;
        int n = 0;
        for (const Hostile& h : cases()) {
            ++n;
            const std::string column = h.column;
            const std::string recNo = column == "REC_NO" ? h.literal : std::to_string(n);
            const std::string orderNo =
                column == "ORDER_NO" ? h.literal : "'H" + std::to_string(n) + "'";
            std::string columns = "REC_NO, ORDER_NO, VOLUME",
                        values = recNo + ", " + orderNo + ", 'v'";
            if (column != "REC_NO" && column != "ORDER_NO") {
                columns += ", " + column;
                values += std::string(", ") + h.literal;
            }
            exec("INSERT INTO G_DATA1 (" + columns + ") VALUES (" + values + ")");
            recNos.push_back(recNo);
        }
        return recNos;
    }

    // The session's time zone has daylight saving time (the hour that comes twice), for every
    // connection made from here on: the row set's, the native read's and the test's own.
    ax1::test::ScopedEnv timeZone{"PGTZ", ax1::test::kPostgresTimeZone};
    std::vector<std::string> reports;
};

TEST_P(StoredValues, AnUnrelatedSaveWritesEveryValueBackAsItWasThroughBothReadsInEveryLocale) {
    const std::vector<Hostile> all = cases();
    for (const bool native : {true, false}) {
        for (const char* locale : ax1::test::kValueLocales) {
            SCOPED_TRACE(std::string(native ? "native read" : "read through the driver") +
                         ", locale " + locale);
            const std::vector<std::string> recNos = insertCases();
            std::vector<std::string> before;
            for (size_t i = 0; i < all.size(); ++i)
                before.push_back(stored(all[i].column, "REC_NO = " + recNos[i]));
            {
                const ax1::test::LocaleScope scope(locale);
                const ax1::test::ScopedEnv read("AX1_NATIVE_READ", native ? "1" : "0");
                Editor e;
                for (size_t i = 0; i < all.size(); ++i) {
                    SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
                    ASSERT_TRUE(e.goTo(recNos[i]));
                    const TField& field = *e.q.findField(all[i].column);
                    const std::string_view shown = native || all[i].shownByDriver.data() == nullptr
                                                       ? all[i].shown
                                                       : all[i].shownByDriver;
                    EXPECT_EQ(std::string(all[i].column) == "SCRIP" ? field.asString()
                                                                    : field.displayText(),
                              shown);
                    e.q.edit();
                    e.q.findField("VOLUME")->setText("v2");
                    e.q.post();
                }
                reports.clear();
                ASSERT_TRUE(e.save()) << (reports.empty() ? "" : reports.back());
            }
            for (size_t i = 0; i < all.size(); ++i) {
                SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
                EXPECT_EQ(stored(all[i].column, "REC_NO = " + recNos[i]), before[i]);
                EXPECT_EQ(stored("VOLUME", "REC_NO = " + recNos[i]),
                          backend() == Backend::SQLite ? "text:7632" : "v2");
            }
        }
    }
}

// A value the driver does not give whole (psqlODBC's stand-ins for 'infinity', '-infinity' and
// years past 9999; SQLite's REAL in 15 digits, blob literal and text up to its NUL) is written
// back as the save's check finds it stored. Without that check there is nothing to write it back
// from: a save that would write it unchanged is refused with a message naming its column, the
// table keeps it, and a new value the operator gives it is saved.
TEST_P(StoredValues, WithoutTheCheckAValueTheDriverDidNotGiveWholeIsNeverWrittenBack) {
    struct Case {
        const char* column;
        const char* literal;
        const char* typed; // a new value the operator gives the column
    };
    const std::vector<Case> cases =
        backend() == Backend::PostgreSQL
            ? std::vector<Case>{{"DATE_1", "'infinity'", "1/2/24 10:00:00 am"},
                                {"DATE_1", "'10000-01-01 00:00:00'", "1/2/24 10:00:00 am"}}
            : std::vector<Case>{{"DATE_1", "0.1 + 0.2", "1/2/24 10:00:00 am"},
                                {"GRADE", "X'616263'", "new"}};
    const ax1::test::ScopedEnv throughTheDriver("AX1_NATIVE_READ", "0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
        exec("DELETE FROM G_DATA1");
        exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, ") + c.column + ") VALUES ('S1', " +
             c.literal + ")");
        const std::string before = stored(c.column, "ORDER_NO = 'S1'");
        Editor e;
        e.update.setConflictCheck("", "");
        e.q.edit();
        e.q.findField("VOLUME")->setText("v2");
        reports.clear();
        EXPECT_FALSE(e.save());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.column), std::string::npos) << reports[0];
        EXPECT_EQ(stored(c.column, "ORDER_NO = 'S1'"), before);
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1"), (Rows{{std::nullopt}}));

        e.q.edit();
        e.q.findField(c.column)->setText(c.typed);
        reports.clear();
        EXPECT_TRUE(e.save()) << (reports.empty() ? "" : reports.back());
        EXPECT_NE(stored(c.column, "ORDER_NO = 'S1'"), before);
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(StoredValues);

} // namespace
