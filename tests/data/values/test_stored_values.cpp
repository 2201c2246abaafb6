// Values that no one here wrote: each is read through the row set, another column of its row is
// changed and saved, and the value is then found in the table exactly as it was (SQLite: its
// storage class and bytes; PostgreSQL: its text), and shown as stored.
#include "common/db_fixture.h"
#include "common/hostile_values.h"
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

class StoredValues : public ax1::test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setFormatSettings(FormatSettings{});
        setApplicationErrorReport([this](const std::exception& e) { reports.push_back(e.what()); });
        // A column finer than the schema's, as other tables have.
        if (backend() == Backend::PostgreSQL)
            exec("ALTER TABLE G_DATA1 ALTER COLUMN DATE_2 TYPE TIMESTAMP(6)");
    }
    void TearDown() override { setApplicationErrorReport(nullptr); }

    std::vector<Hostile> cases() const {
        if (backend() == Backend::SQLite)
            return {std::begin(kSqliteHostile), std::end(kSqliteHostile)};
        return {std::begin(kPostgresHostile), std::end(kPostgresHostile)};
    }

    // The value exactly as the table holds it.
    std::string stored(const std::string& column, const std::string& where) {
        const std::string expr = backend() == Backend::SQLite
                                     ? "typeof(" + column + ") || ':' || hex(" + column + ")"
                                     : column + "::text";
        return query("SELECT " + expr + " FROM G_DATA1 WHERE " + where).at(0).at(0).value_or("?");
    }

    // Rows H1, H2 ... with one hostile value each (REC_NO given where the value is one).
    void insertCases() {
        int n = 0;
        for (const Hostile& h : cases()) {
            ++n;
            const std::string recNo =
                std::string(h.column) == "REC_NO" ? h.literal : std::to_string(n);
            const std::string orderNo =
                std::string(h.column) == "ORDER_NO" ? h.literal : "'H" + std::to_string(n) + "'";
            std::string columns = "REC_NO, ORDER_NO, VOLUME",
                        values = recNo + ", " + orderNo + ", 'v'";
            if (std::string(h.column) != "REC_NO" && std::string(h.column) != "ORDER_NO") {
                columns += std::string(", ") + h.column;
                values += std::string(", ") + h.literal;
            }
            exec("INSERT INTO G_DATA1 (" + columns + ") VALUES (" + values + ")");
            recNos.push_back(recNo);
        }
    }

    // Makes the row with this REC_NO text current.
    void goTo(const std::string& recNo) {
        for (int i = 0; i < q.recordCount(); ++i)
            q.prior();
        for (int i = 0; i < q.recordCount(); ++i, q.next())
            if (q.findField("REC_NO")->displayText() == recNo) return;
        FAIL() << "no row with REC_NO " << recNo;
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
    std::vector<std::string> recNos;
    std::vector<std::string> reports;
};

TEST_P(StoredValues, AnUnrelatedSaveWritesEveryValueBackAsItWas) {
    insertCases();
    const std::vector<Hostile> all = cases();
    std::vector<std::string> before;
    for (size_t i = 0; i < all.size(); ++i)
        before.push_back(stored(all[i].column, "REC_NO = " + recNos[i]));

    assembleGData1(q, update);
    q.open();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
        goTo(recNos[i]);
        const TField& field = *q.findField(all[i].column);
        EXPECT_EQ(std::string(all[i].column) == "SCRIP" ? field.asString() : field.displayText(),
                  all[i].shown);
        q.edit();
        q.findField("VOLUME")->setText("v2");
        q.post();
    }
    ASSERT_TRUE(save()) << (reports.empty() ? "" : reports.back());

    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(all[i].column) + " = " + all[i].literal);
        EXPECT_EQ(stored(all[i].column, "REC_NO = " + recNos[i]), before[i]);
        EXPECT_EQ(stored("VOLUME", "REC_NO = " + recNos[i]),
                  backend() == Backend::SQLite ? "text:7632" : "v2");
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(StoredValues);

// Values the driver does not give whole: psqlODBC gives 'infinity', '-infinity' and years past
// 9999 as stand-ins of its own; SQLite's driver ends a text at its first NUL byte. Such a value
// cannot be written back, so a save that would write it unchanged is refused with a message
// naming its column, and the table keeps it; a new value the operator gives it is saved.
class UnreadableValues : public StoredValues {};

TEST_P(UnreadableValues, ASaveThatWouldWriteAValueTheDriverCouldNotReadIsRefused) {
    struct Case {
        const char* column;
        const char* literal;
        const char* typed; // a new value the operator gives the column
    };
    const std::vector<Case> cases =
        backend() == Backend::PostgreSQL
            ? std::vector<Case>{{"DATE_1", "'infinity'", "1/2/24 10:00:00 am"},
                                {"DATE_1", "'-infinity'", "1/2/24 10:00:00 am"},
                                {"DATE_1", "'10000-01-01 00:00:00'", "1/2/24 10:00:00 am"}}
            : std::vector<Case>{{"SCRIP", "'abc' || char(0) || 'def'", "new"},
                                {"GRADE", "'a' || char(0) || 'b'", "new"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
        exec("DELETE FROM G_DATA1");
        exec(std::string("INSERT INTO G_DATA1 (ORDER_NO, ") + c.column + ") VALUES ('S1', " +
             c.literal + ")");
        const std::string before = stored(c.column, "ORDER_NO = 'S1'");
        q.close();
        if (q.fields().empty()) assembleGData1(q, update);
        q.open();
        q.edit();
        q.findField("VOLUME")->setText("v2");
        reports.clear();
        EXPECT_FALSE(save());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.column), std::string::npos) << reports[0];
        EXPECT_EQ(stored(c.column, "ORDER_NO = 'S1'"), before);
        EXPECT_EQ(query("SELECT VOLUME FROM G_DATA1"), (Rows{{std::nullopt}}));

        q.edit();
        q.findField(c.column)->setText(c.typed);
        reports.clear();
        EXPECT_TRUE(save()) << (reports.empty() ? "" : reports.back());
        EXPECT_NE(stored(c.column, "ORDER_NO = 'S1'"), before);
    }
}

AX1_INSTANTIATE_BOTH_BACKENDS(UnreadableValues);

} // namespace
