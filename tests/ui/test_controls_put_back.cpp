// The bound controls typed into and put back as they were: nothing is written, in any locale,
// however the text they show would convert (a date's fraction, a year of two digits, a number
// the date field cannot read, a text that is not UTF-8, a blob, a flag stored as 2); and the
// memo keeps the line breaks of its own form that the operator did not touch.
#include "common/locales.h"
#include "form1_fixture.h"

#include "data/values/format_settings.h"
#include "ui/controls/memo_text.h"

#include <QTextCursor>

namespace ax1::test {
namespace {

class ControlsPutBack : public Form1Test {
protected:
    void TearDown() override {
        Form1Test::TearDown();
        setFormatSettings(FormatSettings{});
    }

    // Every column of the row exactly as the table holds it (SQLite: storage class and bytes, a
    // REAL as the text that gives back its double).
    std::string storedRow() {
        if (backend() == Backend::PostgreSQL)
            return query("SELECT CAST(G_DATA1 AS TEXT) FROM G_DATA1").at(0).at(0).value_or("");
        std::string sql;
        for (const char* c : {"REC_NO", "ORDER_NO", "GRADE", "BATCH", "VOLUME", "DATE_1", "DATE_2",
                              "DATE_3", "DATE_4", "ISCHANGE", "SCRIP"}) {
            const std::string col = c;
            sql += (sql.empty() ? "" : " || ' ' || ") + std::string("typeof(") + col +
                   ") || ':' || CASE typeof(" + col + ") WHEN 'real' THEN quote(" + col +
                   ") ELSE hex(" + col + ") END";
        }
        return query("SELECT " + sql + " FROM G_DATA1").at(0).at(0).value_or("");
    }
};

TEST_P(ControlsPutBack, ATextTypedBackToWhatItShowedWritesNothingInAnyLocale) {
    if (backend() == Backend::SQLite)
        exec("INSERT INTO G_DATA1 (REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, "
             "DATE_3, DATE_4, ISCHANGE, SCRIP) VALUES (7, 'P1', CAST(X'FF41' AS TEXT), X'4142', "
             "'v', '2024-01-15 08:30:00.123', '1949-06-01 00:00:00.000', 2459000.987654321, "
             "'2024-01-15 08:30:00', 2, 'a' || char(10) || 'b')");
    else
        exec("INSERT INTO G_DATA1 (REC_NO, ORDER_NO, GRADE, BATCH, VOLUME, DATE_1, DATE_2, "
             "DATE_3, DATE_4, ISCHANGE, SCRIP) VALUES (7, 'P1', 'g', 'b', 'v', "
             "'2024-01-15 08:30:00.123', '1949-06-01 00:00:00', 'infinity', "
             "'9999-12-31 23:59:59', true, E'a\\nb')");
    const std::string before = storedRow();
    for (const char* name : kValueLocales) {
        SCOPED_TRACE(name);
        {
            const LocaleScope locale(name);
            setFormatSettings(readLocaleFormatSettings()); // as the program reads them at start
            showForm();
            BoxWatcher boxes; // none expected: every text goes back untouched
            // Each edit: its last character deleted and typed again, then left.
            for (TDBEdit* edit :
                 {form->DBEdit1, form->DBEdit2, form->DBEdit3, form->DBEdit4, form->DBEdit5,
                  form->DBEdit6, form->DBEdit7, form->DBEdit8, form->DBEdit9}) {
                SCOPED_TRACE(edit->objectName().toStdString());
                edit->setFocus(Qt::TabFocusReason);
                const QString shown = edit->text();
                ASSERT_FALSE(shown.isEmpty());
                edit->end(false);
                QTest::keyClick(edit, Qt::Key_Backspace);
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, shown.right(1));
                QApplication::sendEvent(edit, &press);
                EXPECT_EQ(edit->text(), shown);
                EXPECT_TRUE(edit->modified());
                QTest::keyClick(edit, Qt::Key_Tab);
                waitActive();
            }
            // The check box toggled twice; the memo typed into and the character taken out.
            QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
            QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
            form->DBMemo1->setFocus(Qt::TabFocusReason);
            // (The modify statement does not write the flag: the field itself shows it kept.)
            const TField& flag = *form->Query1ISCHANGE;
            if (backend() == Backend::SQLite) {
                EXPECT_TRUE(
                    std::holds_alternative<StoredValue>(*flag.owner()->currentValue(flag.index())));
            }
            form->DBMemo1->moveCursor(QTextCursor::End);
            typeText(qs("z"));
            key(Qt::Key_Backspace);
            EXPECT_EQ(state(), DataSetState::dsEdit);
            QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
            EXPECT_EQ(state(), DataSetState::dsBrowse);
            EXPECT_TRUE(boxes.boxes.empty())
                << texts(boxes).join(QStringLiteral(" ")).toStdString();
            form.reset();
        }
        EXPECT_EQ(storedRow(), before);
    }
}

TEST_P(ControlsPutBack, TheMemoKeepsTheLineBreaksOfItsOwnFormThatWereNotTouched) {
    // A line separator, a paragraph separator and a line feed alone, then a line typed at the end.
    exec(backend() == Backend::SQLite
             ? "INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('M1', 'one' || char(8232) || 'two' "
               "|| char(8233) || 'three' || char(10) || 'four')"
             : "INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('M1', E'one\\u2028two\\u2029three"
               "\\nfour')");
    showForm();
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    form->DBMemo1->moveCursor(QTextCursor::End);
    key(Qt::Key_Return);
    typeText(qs("five"));
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_EQ(query("SELECT SCRIP FROM G_DATA1"),
              (Rows{{"one\xE2\x80\xA8two\xE2\x80\xA9three\nfour\r\nfive"}}));

    // The line break the operator replaced goes; the others stay as they are.
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    QTextCursor at = form->DBMemo1->textCursor();
    at.setPosition(3); // after "one"
    form->DBMemo1->setTextCursor(at);
    key(Qt::Key_Delete);
    typeText(qs(" "));
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_EQ(query("SELECT SCRIP FROM G_DATA1"),
              (Rows{{"one two\xE2\x80\xA9three\nfour\r\nfive"}}));
    // Taken out and typed again, a line break is as it was: nothing is written.
    form->DBMemo1->setFocus(Qt::TabFocusReason);
    at = form->DBMemo1->textCursor();
    at.setPosition(7); // after "one two"
    form->DBMemo1->setTextCursor(at);
    key(Qt::Key_Delete);
    key(Qt::Key_Return);
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_EQ(query("SELECT SCRIP FROM G_DATA1"),
              (Rows{{"one two\xE2\x80\xA9three\nfour\r\nfive"}}));
}

AX1_INSTANTIATE_BOTH_BACKENDS(ControlsPutBack);

// The memo's text as stored (CR LF) with the value's own line breaks where the two are alike.
TEST(MemoLineBreaks, TheValuesOwnFormsStandOutsideTheStretchThatChanged) {
    const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
    const struct {
        std::string stored, value, expected;
    } cases[] = {
        {"a\r\nbX", "a" + ls + "b", "a" + ls + "bX"},          // typed at the end
        {"Xa\r\nb", "a\nb", "Xa\nb"},                          // at the start
        {"a\r\nZ\r\nc", "a\rb" + ps + "c", "a\rZ" + ps + "c"}, // between two breaks
        {"ab", "a" + ls + "b", "ab"},                          // a break taken out
        {"a\r\n\r\nb", "a\nb", "a\n\r\nb"},                    // one typed
        {"\xC3\xAA", "\xC3\xA9", "\xC3\xAA"},                  // inside a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(withLineBreaksOf(c.stored, c.value), c.expected) << c.stored;
}

} // namespace
} // namespace ax1::test
