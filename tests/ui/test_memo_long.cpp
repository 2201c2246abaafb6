// The memo with long texts: values of megabytes in each form shown whole and written back exactly;
// the document's blocks, and the soft breaks that cut its long lines, never reaching the value:
// edits at and around them give exactly the text typed, and CR LF stays CR LF.
#include "form1_fixture.h"
#include "ui/controls/memo_text.h"

#include <QClipboard>
#include <QTextBlock>

#include <functional>

namespace ax1::test {
namespace {

// `unit` repeated to at least `bytes` bytes.
std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes)
        s += unit;
    return s;
}

// A value as the memo shows it: every line break one '\n'.
QString shownText(const std::string& value) {
    QString text = QString::fromStdString(value);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const char16_t c : {u'\r', u'\x2028', u'\x2029'})
        text.replace(QChar(c), u'\n');
    return text;
}

// A text as the field stores it.
std::string storedText(QString text) {
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text.toStdString();
}

class LongMemo : public Form1Test {
protected:
    // Rows M1, M2, ... holding the values, the form shown on the first.
    void showRows(const std::vector<std::string>& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('M" + std::to_string(i + 1) +
                 "', '" + values[i] + "')");
        showForm();
    }
    std::string storedScrip(const std::string& orderNo) {
        return query("SELECT SCRIP FROM G_DATA1 WHERE ORDER_NO = '" + orderNo + "'")
            .at(0)
            .at(0)
            .value_or("(null)");
    }
    TDBMemo& memo() { return *form->DBMemo1; }

    // The soft breaks of the memo's document: no empty block and no line separator beside any.
    void expectSoftBreaksTidy() {
        const QTextDocument& doc = *memo().document();
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            if (!isSoftBreakBefore(b)) continue;
            SCOPED_TRACE("soft break at " + std::to_string(b.position()));
            const QString before = b.previous().text(), after = b.text();
            ASSERT_FALSE(before.isEmpty());
            ASSERT_FALSE(after.isEmpty());
            EXPECT_NE(before.back(), QChar::LineSeparator);
            EXPECT_NE(after.front(), QChar::LineSeparator);
        }
    }
    // The first block boundary of the document that is (or is not) a soft break.
    QTextBlock firstBoundary(bool soft) {
        for (QTextBlock b = memo().document()->begin().next(); b.isValid(); b = b.next())
            if (isSoftBreakBefore(b) == soft) return b;
        return {};
    }
    void placeCaret(int position) {
        QTextCursor c(memo().document());
        c.setPosition(position);
        memo().setTextCursor(c);
    }
    // Where the caret stands in the text shown.
    int caretInText() {
        return int(memoText(*memo().document(), 0, memo().textCursor().position()).size());
    }
};

TEST_P(LongMemo, EachFormIsShownWholeAndWrittenBackUnchanged) {
    const std::string line = "Order A24010001 checked, batch B2401 ok; grade 304L.";
    const std::string han = "不銹鋼板熱軋捲，首批試產。";
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"one run", repeat("0123456789abcdef", 1500000)},
        {"CR LF lines", repeat(line + "\r\n", 1500000)},
        {"lone LF and CR lines", repeat(line + "\n" + line + "\r", 1500000)},
        {"Chinese, one line", repeat(han, 1500000)},
        // Characters outside the BMP, combining marks, a no-break space, tabs, a line separator,
        // a long run and every kind of line break.
        {"mix", repeat("訂製號碼 𠀀𠀁 e\xCC\x81\xC2\xA0tab\there\r\n" + repeat("QUJD", 5000) +
                           "\n中文\xE2\x80\xA8" + line + "\r",
                       1500000)},
    };
    std::vector<std::string> values{"short"};
    for (const auto& f : forms)
        values.push_back(f.second);
    showRows(values);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].first);
        const std::string& value = forms[i].second;
        QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
        // The rest of the text goes into the document while the event loop is idle.
        EXPECT_TRUE(memo().filling());
        QTRY_VERIFY_WITH_TIMEOUT(!memo().filling(), 10000);
        EXPECT_GT(memo().document()->blockCount(), 100);
        EXPECT_EQ(memoText(*memo().document()), shownText(value));
        expectSoftBreaksTidy();

        // Passing through, and typing a character and taking it back, leave the value as it was,
        // byte for byte, whatever its line breaks.
        memo().setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        memo().setFocus(Qt::TabFocusReason);
        type("a");
        key(Qt::Key_Backspace);
        ASSERT_EQ(state(), DataSetState::dsEdit);
        key(Qt::Key_Tab);
        EXPECT_TRUE(form->Query1SCRIP->asString() == value);
        // Saved, the table still holds it unchanged.
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        ASSERT_EQ(state(), DataSetState::dsBrowse);
        EXPECT_TRUE(storedScrip("M" + std::to_string(i + 2)) == value);
    }
}

TEST_P(LongMemo, AKeyWhileTheTextGoesInActsOnTheWholeText) {
    const std::string value = repeat("lorem ipsum dolor sit amet\r\n", 3000000);
    showRows({"short", value, "short"});
    QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
    ASSERT_TRUE(memo().filling());
    // Leaving the row meanwhile stops it.
    QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
    EXPECT_FALSE(memo().filling());
    EXPECT_EQ(memo().text(), qs("short"));
    QTest::mouseClick(form->BitBtnprior, Qt::LeftButton);
    ASSERT_TRUE(memo().filling());
    memo().setFocus(Qt::TabFocusReason);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(memo().filling());
    EXPECT_EQ(memo().textCursor().selectionEnd(), memo().document()->characterCount() - 1);
    key(Qt::Key_Delete);
    EXPECT_TRUE(memo().text().isEmpty());
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(memo().text(), shownText(value));
    // Undone back to the text as loaded: nothing is written.
    key(Qt::Key_Tab);
    EXPECT_TRUE(form->Query1SCRIP->asString() == value);
}

// Edits at the boundaries of the document's blocks: a soft break inside a long line (of Latin
// text and of Chinese) and a block boundary that is a line break, with the caret on either side
// of it. Each gives the text the same keys give in a plain text.
TEST_P(LongMemo, EditsAtBlockBoundariesGiveExactlyTheTypedText) {
    const std::string run = repeat("0123456789", 40000);
    const std::string han = repeat("訂製號碼品名規格", 40000);
    const std::string lines = repeat("line of forty characters, more or less\r\n", 40000);
    showRows({run, han, lines});

    const QString pasted = QStringLiteral("pasted\nlines\n") + QString(3000, u'p');
    using Expect = std::function<QString(QString, int)>;
    struct Case {
        const char* name;
        std::function<void()> keys;
        Expect expect;
        bool copies = false; // Ctrl+C: the clipboard holds the three characters after the caret
    };
    const std::vector<Case> cases = {
        {"type", [] { type("XY"); },
         [](QString t, int p) { return t.insert(p, QStringLiteral("XY")); }},
        {"Backspace", [] { key(Qt::Key_Backspace); },
         [](QString t, int p) { return t.remove(p - 1, 1); }},
        {"Backspace over it",
         [] {
             for (int i = 0; i < 3; ++i)
                 key(Qt::Key_Backspace);
         },
         [](QString t, int p) { return t.remove(p - 3, 3); }},
        {"Delete", [] { key(Qt::Key_Delete); }, [](QString t, int p) { return t.remove(p, 1); }},
        {"Delete over it",
         [] {
             for (int i = 0; i < 3; ++i)
                 key(Qt::Key_Delete);
         },
         [](QString t, int p) { return t.remove(p, 3); }},
        {"Enter", [] { key(Qt::Key_Return); }, [](QString t, int p) { return t.insert(p, u'\n'); }},
        {"Enter and Backspace",
         [] {
             key(Qt::Key_Return);
             key(Qt::Key_Backspace);
         },
         [](QString t, int) { return t; }},
        {"Enter and Delete",
         [] {
             key(Qt::Key_Return);
             key(Qt::Key_Delete);
         },
         [](QString t, int p) { return t.insert(p, u'\n').remove(p + 1, 1); }},
        {"Left, Left, type",
         [] {
             key(Qt::Key_Left);
             key(Qt::Key_Left);
             type("L");
         },
         [](QString t, int p) { return t.insert(p - 2, u'L'); }},
        {"Right, Right, type",
         [] {
             key(Qt::Key_Right);
             key(Qt::Key_Right);
             type("R");
         },
         [](QString t, int p) { return t.insert(p + 2, u'R'); }},
        {"select back over it, type",
         [] {
             key(Qt::Key_Left, Qt::ShiftModifier);
             key(Qt::Key_Left, Qt::ShiftModifier);
             type("S");
         },
         [](QString t, int p) { return t.replace(p - 2, 2, QStringLiteral("S")); }},
        {"select on over it, copy, Delete",
         [] {
             for (int i = 0; i < 3; ++i)
                 key(Qt::Key_Right, Qt::ShiftModifier);
             key(Qt::Key_C, Qt::ControlModifier);
             key(Qt::Key_Delete);
         },
         [](QString t, int p) { return t.remove(p, 3); }, true},
        {"input method text ending in a line break", [] { commit(qs("中\r\n")); },
         [](QString t, int p) { return t.insert(p, qs("中\n")); }},
        {"paste",
         [&pasted] {
             QGuiApplication::clipboard()->setText(pasted);
             key(Qt::Key_V, Qt::ControlModifier);
         },
         [&pasted](QString t, int p) { return t.insert(p, pasted); }},
    };

    for (const std::string* value : {&run, &han, &lines}) {
        const bool lineBreaks = value == &lines;
        SCOPED_TRACE(lineBreaks      ? "a block boundary that is a line break"
                     : value == &run ? "a soft break in a run"
                                     : "a soft break in Chinese");
        if (value != &run) QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
        for (const bool after : {false, true}) {
            SCOPED_TRACE(after ? "caret after it" : "caret before it");
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                memo().setFocus(Qt::TabFocusReason);
                const QTextBlock boundary = firstBoundary(/*soft=*/!lineBreaks);
                ASSERT_TRUE(boundary.isValid());
                placeCaret(after ? boundary.position() : boundary.position() - 1);
                const int p = caretInText();
                const QString before = memo().text();
                c.keys();
                const QString expected = c.expect(before, p);
                EXPECT_EQ(memo().text(), expected);
                expectSoftBreaksTidy();
                if (c.copies) {
                    EXPECT_EQ(QGuiApplication::clipboard()->text(), before.mid(p, 3));
                }
                key(Qt::Key_Tab);
                EXPECT_TRUE(form->Query1SCRIP->asString() == storedText(expected));
                form->Query1.cancel();
                ASSERT_EQ(form->Query1SCRIP->asString().size(), value->size());
            }
        }
    }
}

TEST_P(LongMemo, ATripleClickSelectsTheLineClicked) {
    // A line of its own in a block of several lines, and a long one across soft breaks.
    const std::string longLine = repeat("0123456789", 6000);
    showRows({"one\r\ntwo\r\nthree", "before\r\n" + longLine + "\r\nafter"});
    const auto tripleClick = [this](int position) {
        QTextCursor at(memo().document());
        at.setPosition(position);
        const QPoint point = memo().cursorRect(at).center();
        QTest::mouseDClick(memo().viewport(), Qt::LeftButton, {}, point);
        QTest::mouseClick(memo().viewport(), Qt::LeftButton, {}, point);
        return memoText(*memo().document(), memo().textCursor().selectionStart(),
                        memo().textCursor().selectionEnd());
    };
    EXPECT_EQ(tripleClick(5), qs("two\n"));
    QTest::mouseClick(form->bitbtnNext, Qt::LeftButton);
    ASSERT_TRUE(isSoftBreakBefore(memo().document()->findBlockByNumber(2)));
    const int inSecondBlock = memo().document()->findBlockByNumber(1).position() + 10;
    EXPECT_TRUE(tripleClick(inSecondBlock) == QString::fromStdString(longLine) + u'\n');
}

AX1_INSTANTIATE_BOTH_BACKENDS(LongMemo);

} // namespace
} // namespace ax1::test
