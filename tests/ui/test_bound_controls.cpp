// The bound controls of Form1 on G_DATA1 of a real database: what they show, how typing starts
// the edit state, the limits, writing back and its failures, Esc, the check box and the memo.
#include "form1_fixture.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

namespace ax1::test {
namespace {

using DBEdits = std::vector<TDBEdit*>;

// Holds the nine edits in number order. The memo and the check box are not TDBEdits, so a test
// that means to cover the bound controls as a whole has to check those two separately.
DBEdits allEdits(TForm1& f) {
    return {f.DBEdit1, f.DBEdit2, f.DBEdit3, f.DBEdit4, f.DBEdit5,
            f.DBEdit6, f.DBEdit7, f.DBEdit8, f.DBEdit9};
}

// Adds nothing to Form1Test, and the suite runs on both databases. A test that needs rows inserts
// them before showForm(), because showing the form opens Query1; without them it works on an empty
// table.
class BoundControls : public Form1Test {};

// The lines the memo shows, wrapped and broken as laid out.
int shownLines(TDBMemo& memo) {
    int lines = 0;
    for (QTextBlock b = memo.document()->firstBlock(); b.isValid(); b = b.next()) {
        memo.document()->documentLayout()->blockBoundingRect(b); // lays the block out
        // Lines made by wrapping count like lines made by a break, so a long line adds more than
        // one. A block not laid out yet has a line count of 0, so the call above has to come
        // first.
        lines += b.layout()->lineCount();
    }
    return lines;
}

// The table has rows here, so empty controls show that the row set is closed, not that there is no
// data. The same checks run twice: before Query1 was ever opened, and after it was closed with a
// typed change still waiting.
TEST_P(BoundControls, ClosedRowSetShowsNothingAndIgnoresInput) {
    insertSampleRows();
    showForm(/*open=*/false);
    const auto checkClosed = [this](const char* when) {
        SCOPED_TRACE(when);
        for (TDBEdit* e : allEdits(*form)) {
            SCOPED_TRACE(e->objectName().toStdString());
            EXPECT_EQ(e->text(), QString());
            EXPECT_TRUE(e->isReadOnly());
            EXPECT_EQ(e->field(), nullptr);
            e->setFocus();
            // Digits are characters DBEdit1 accepts when a row is shown, while letters would be
            // refused there with a beep. The text must therefore stay empty because input is
            // ignored, and the beep count must stay 0.
            type("12");
            key(Qt::Key_Backspace);
            EXPECT_EQ(e->text(), QString());
        }
        EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked);
        QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
        QTest::keyClick(form->DBCheckBox1, Qt::Key_Space);
        EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked);
        EXPECT_TRUE(form->DBMemo1->toPlainText().isEmpty());
        EXPECT_TRUE(form->DBMemo1->isReadOnly());
        form->DBMemo1->setFocus();
        type("x");
        key(Qt::Key_Return);
        EXPECT_TRUE(form->DBMemo1->toPlainText().isEmpty());
        // The count is not reset between the two runs, so the second one also covers the key typed
        // while the row set was open.
        EXPECT_EQ(beeps, 0);
        EXPECT_EQ(state(), DataSetState::dsInactive);
    };
    checkClosed("before the first open");

    form->Query1.open();
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("第一筆"));
    // Closing in the middle of an edit drops the field from every control.
    form->DBEdit2->setFocus();
    type("Z");
    ASSERT_EQ(state(), DataSetState::dsEdit);
    form->Query1.close();
    checkClosed("after closing in the edit state");
}

TEST_P(BoundControls, TabIntoDBEdit1AndTypingADigitStartsTheEditState) {
    insertSampleRows();
    showForm();
    EXPECT_TRUE(form->DBEdit1->isReadOnly());
    // BitBtnprior comes just before DBEdit1 in the tab order. Entering by Tab selects the whole
    // text, so the digit typed next replaces "1" and gives "7", not "17".
    form->BitBtnprior->setFocus();
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), form->DBEdit1);
    EXPECT_EQ(form->DBEdit1->selectedText(), qs("1"));
    type("7");
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit1->text(), qs("7"));
    EXPECT_FALSE(form->DBEdit1->isReadOnly());
    EXPECT_TRUE(form->DBEdit1->modified());
    // Leaving writes the text back into the field.
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBEdit2);
    // Up to this point "7" was just the control's text, marked by modified(). Losing the focus
    // converts it into the field and clears the mark, while the row itself is still not posted.
    EXPECT_EQ(form->Query1REC_NO->asInteger(), 7);
    EXPECT_FALSE(form->DBEdit1->modified());
}

TEST_P(BoundControls, TypingIntoAnyControlOnAnEmptyTableStartsANewRow) {
    showForm();
    // An open but empty table is in browse state with no current row. This is what makes the first
    // key lead to dsInsert, where on an existing row it leads to dsEdit.
    ASSERT_EQ(state(), DataSetState::dsBrowse);
    struct Case {
        QWidget* control;
        const char* text;
    };
    const Case cases[] = {
        {form->DBEdit1, "5"}, {form->DBEdit2, "A"}, {form->DBEdit3, "g"}, {form->DBEdit4, "b"},
        {form->DBEdit5, "9"}, {form->DBEdit6, "1"}, {form->DBEdit7, "2"}, {form->DBEdit8, "3"},
        {form->DBEdit9, "4"}, {form->DBMemo1, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        c.control->setFocus();
        type(c.text);
        EXPECT_EQ(state(), DataSetState::dsInsert);
        if (auto* e = qobject_cast<TDBEdit*>(c.control)) {
            EXPECT_EQ(e->text(), QString::fromLatin1(c.text));
        } else {
            EXPECT_EQ(form->DBMemo1->toPlainText(), QString::fromLatin1(c.text));
        }
        // Cancelling drops the new row along with the typed text before the focus moves on, so the
        // next control again starts from browse state without a row.
        form->Query1.cancel();
        ASSERT_EQ(state(), DataSetState::dsBrowse);
        EXPECT_FALSE(form->Query1.hasCurrentRow());
    }
    // The check box too: a click on the empty table starts a new row and checks the box.
    QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
    EXPECT_EQ(state(), DataSetState::dsInsert);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Checked);
}

TEST_P(BoundControls, DBEdit1RefusesLettersAndBlanksWithABeep) {
    insertSampleRows();
    showForm();
    form->DBEdit1->setFocus();
    for (const char* refused : {"a", " ", "x"})
        type(refused);
    typeText(qs("新"));
    // Three refused characters from the loop and the Chinese one make four beeps. A refused key
    // must not start the edit state either, or merely hitting a wrong key would leave the row in
    // edit.
    EXPECT_EQ(beeps, 4);
    EXPECT_EQ(form->DBEdit1->text(), qs("1"));
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    // Signs and digits are its characters.
    type("-");
    EXPECT_EQ(state(), DataSetState::dsEdit);
    // The filter judges single characters, not the number as a whole, so "-+3" goes in. The
    // conversion is tried on leaving the control, which is why Esc below discards the text before
    // the focus moves to DBEdit3.
    type("+3");
    EXPECT_EQ(form->DBEdit1->text(), qs("-+3"));
    EXPECT_EQ(beeps, 4);
    // Other fields take any character.
    key(Qt::Key_Escape);
    form->DBEdit3->setFocus();
    type("a b");
    EXPECT_EQ(form->DBEdit3->text(), qs("a b"));
    EXPECT_EQ(beeps, 4);
}

TEST_P(BoundControls, DBEdit2HoldsTenBytesOfCodePage950HoweverTheTextComes) {
    insertSampleRows();
    showForm();
    QClipboard* clipboard = QGuiApplication::clipboard();
    struct Way {
        const char* name;
        std::function<void(const QString&)> enter;
    };
    const Way ways[] = {
        {"typed",
         [](const QString& t) {
             // QTest's key clicks take Latin-1 text here, so characters below 0x80 go through
             // type() and the others are sent as key events that carry their text.
             for (const QChar c : t)
                 if (c.unicode() < 0x80)
                     type(QString(c).toLatin1().constData());
                 else
                     typeText(QString(c));
         }},
        {"pasted",
         [clipboard](const QString& t) {
             clipboard->setText(t);
             key(Qt::Key_V, Qt::ControlModifier);
         }},
        {"input method", [](const QString& t) { commit(t); }},
    };
    struct Text {
        QString fill, more;
    };
    // Each fill is at or near the limit, and its "more" would pass it. Five Chinese characters are
    // 5 * 2 = 10 bytes, so the sixth is refused. Four and an "X" are 4 * 2 + 1 = 9 bytes, and
    // another double-byte character would make 11.
    const Text texts[] = {
        {qs("ABCDEFGHIJ"), qs("K")},
        {qs("訂製號碼一"), qs("二")},
        {qs("訂製號碼X"), qs("一")}}; // 9 bytes: a double-byte character cannot fit
    for (const Way& way : ways)
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(way.name) + " " + t.fill.toStdString());
            form->DBEdit2->setFocus();
            key(Qt::Key_Delete); // the whole text is selected on entering
            ASSERT_EQ(form->DBEdit2->text(), QString());
            way.enter(t.fill);
            EXPECT_EQ(form->DBEdit2->text(), t.fill);
            // Reset after the fill, so that the count below belongs to the refused entry alone:
            // one beep however the text came in.
            beeps = 0;
            way.enter(t.more);
            EXPECT_EQ(form->DBEdit2->text(), t.fill);
            EXPECT_EQ(beeps, 1);
            key(Qt::Key_Tab);
            // The limit is counted in code page 950, but the field hands its value out as UTF-8.
            // The five Chinese characters that fill the 10 bytes are 15 bytes long here.
            EXPECT_EQ(form->Query1ORDER_NO->asString(), t.fill.toStdString());
        }
    // A paste that is too long goes in as far as it fits.
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    clipboard->setText(qs("0123456789AB"));
    key(Qt::Key_V, Qt::ControlModifier);
    // The paste brings 12 bytes for 10 places: the first ten characters stay and "AB" is dropped.
    // A paste is not refused as a whole.
    EXPECT_EQ(form->DBEdit2->text(), qs("0123456789"));
    // A character code page 950 does not hold is refused like one over the limit.
    form->DBEdit2->selectAll();
    key(Qt::Key_Delete);
    beeps = 0;
    // Committed in one piece because this character is a surrogate pair. typeText() sends one
    // QChar per key event and would deliver the two halves separately.
    commit(qs("😀"));
    EXPECT_EQ(form->DBEdit2->text(), QString());
    EXPECT_EQ(beeps, 1);
}

TEST_P(BoundControls, InputMethodTextStartsTheEditState) {
    insertSampleRows();
    showForm();
    form->DBEdit3->setFocus();
    // An event with composing text and no commit string is an unfinished input. It must leave the
    // row in browse state, as the user may still give up the composition.
    QInputMethodEvent composing(qs("ㄅ"), {});
    QApplication::sendEvent(focused(), &composing);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    commit(qs("鋼"));
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit3->text(), qs("鋼"));
    key(Qt::Key_Escape);
    // Esc restored the field's text but kept the edit state. Without this cancel the memo's commit
    // would find the row already in dsEdit, and the check below would prove nothing.
    form->Query1.cancel();
    form->DBMemo1->setFocus();
    commit(qs("備註"));
    EXPECT_EQ(state(), DataSetState::dsEdit);
    // The memo selects nothing on entering and its cursor is at the start, so the committed text
    // goes in front of the stored text. In an edit it would have replaced it.
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("備註第一筆"));
}

TEST_P(BoundControls, TextThatIsNoIntegerKeepsTheFocusUntilEsc) {
    insertSampleRows();
    showForm();
    // The letter cannot be typed into DBEdit1, whose filter refuses it. A paste is not held to
    // that filter, so it is the way to get text there that is no integer.
    QGuiApplication::clipboard()->setText(qs("12x"));
    form->BitBtnprior->setFocus();
    key(Qt::Key_Tab);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(form->DBEdit1->text(), qs("12x"));
    ASSERT_EQ(state(), DataSetState::dsEdit);
    {
        BoxWatcher boxes;
        // Leaving tries the write-back, and the conversion fails. One message is shown, the focus
        // returns to DBEdit1 with its text selected, and the field keeps 1 while the edit still
        // shows "12x".
        key(Qt::Key_Tab);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        // The message ends in "'", which is before "." : no full stop is added.
        EXPECT_EQ(boxes.boxes[0].text,
                  qs("'12x' is not a valid integer value for field '記錄編號'"));
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    }
    waitActive();
    EXPECT_EQ(focused(), form->DBEdit1);
    EXPECT_EQ(form->DBEdit1->selectedText(), qs("12x"));
    EXPECT_TRUE(form->DBEdit1->modified());
    EXPECT_EQ(form->Query1REC_NO->asInteger(), 1);
    EXPECT_EQ(state(), DataSetState::dsEdit);

    // A button clicked to take the focus is not pressed; a check box clicked does not change.
    {
        BoxWatcher boxes;
        QSignalSpy clicks(form->BitBtnAppend, &QPushButton::clicked);
        QTest::mouseClick(form->BitBtnAppend, Qt::LeftButton);
        waitActive();
        QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
        waitActive();
        // Both clicks try to take the focus from DBEdit1, and each attempt repeats the failed
        // write-back and so its message. Neither may go on to act on the control that was clicked.
        EXPECT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(clicks.count(), 0);
        EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked);
        EXPECT_FALSE(form->DBCheckBox1->modified());
    }
    EXPECT_EQ(focused(), form->DBEdit1);
    EXPECT_EQ(form->DBEdit1->text(), qs("12x"));
    // The same with the click routed by the window, as a real mouse click comes.
    {
        BoxWatcher boxes;
        QSignalSpy clicks(form->BitBtnYes, &QPushButton::clicked);
        // The form is the top-level window, so a position mapped to it is also the position in the
        // window handle. The click then passes through Qt's own delivery instead of going straight
        // to the button.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                          form->BitBtnYes->mapTo(form.get(), QPoint(10, 10)));
        waitActive();
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(clicks.count(), 0);
        // Besides not counting as a click, the press must not leave the button drawn as held down
        // after the message took the focus.
        EXPECT_FALSE(form->BitBtnYes->isDown());
    }
    EXPECT_EQ(focused(), form->DBEdit1);

    // Esc brings back the field's value and keeps the edit state; then Tab moves on.
    key(Qt::Key_Escape);
    EXPECT_EQ(form->DBEdit1->text(), qs("1"));
    EXPECT_EQ(form->DBEdit1->selectedText(), qs("1"));
    EXPECT_FALSE(form->DBEdit1->modified());
    EXPECT_EQ(state(), DataSetState::dsEdit);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBEdit2);
    // Clicks work again.
    QSignalSpy clicks(form->BitBtnAppend, &QPushButton::clicked);
    QTest::mouseClick(form->BitBtnAppend, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_P(BoundControls, WritePendingInputFailsThePost) {
    insertSampleRows();
    showForm();
    form->DBEdit6->setFocus();
    type("no date");
    // The focus is still in DBEdit6, so nothing has written its text back yet. post() first has
    // the control write its pending input, and the conversion error comes out of post() itself.
    // The row stays in edit with the typed text, ready to be corrected.
    EXPECT_THROW(form->Query1.post(), EConvertError);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_TRUE(form->DBEdit6->modified());
    EXPECT_EQ(form->DBEdit6->text(), qs("no date"));
}

TEST_P(BoundControls, EmptyingADateEditMakesTheDateNull) {
    insertSampleRows();
    showForm();
    ASSERT_FALSE(form->Query1DATE_1->isNull());
    ASSERT_FALSE(form->DBEdit6->text().isEmpty());
    form->DBEdit6->setFocus();
    key(Qt::Key_Backspace);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit6->text(), QString());
    key(Qt::Key_Tab);
    // An empty text in a date edit is a value of its own and means null. It does not go the way of
    // "no date", which fails to convert.
    EXPECT_TRUE(form->Query1DATE_1->isNull());
    // Each of the keys that change the text starts the edit state.
    form->Query1.cancel();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    QGuiApplication::clipboard()->setText(qs("B9"));
    for (const Case& c :
         {Case{Qt::Key_Delete, {}}, Case{Qt::Key_X, Qt::ControlModifier},
          Case{Qt::Key_V, Qt::ControlModifier}, Case{Qt::Key_Insert, Qt::ShiftModifier}}) {
        SCOPED_TRACE(QKeySequence(c.key | c.mods).toString().toStdString());
        form->DBEdit4->setFocus();
        key(c.key, c.mods);
        EXPECT_EQ(state(), DataSetState::dsEdit);
        // Puts the row back in browse state with the stored "B01", so the next key has to start
        // the edit state by itself. The focus stays in DBEdit4 throughout, also for the keys tried
        // after this loop.
        form->Query1.cancel();
        EXPECT_EQ(form->DBEdit4->text(), qs("B01"));
    }
    // Keys that change nothing do not.
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_End, Qt::Key_Home, Qt::Key_Return}) {
        key(k);
        EXPECT_EQ(state(), DataSetState::dsBrowse);
    }
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(state(), DataSetState::dsBrowse);
}

TEST_P(BoundControls, ContextMenuPasteStartsTheEditState) {
    insertSampleRows();
    showForm();
    QGuiApplication::clipboard()->setText(qs("P1"));
    form->DBEdit4->setFocus();
    form->DBEdit4->selectAll();
    bool offered = false;
    // Set before the menu event is sent, because the checks follow directly after the send: the
    // menu has to be handled from within it. If no menu is up when the timer fires, `offered`
    // stays false and the test fails.
    QTimer::singleShot(20, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Qt's action text may continue with a tab and the shortcut, so just its beginning is
        // compared.
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("&Paste"))) {
                // In browse state the edit is read-only to Qt, whose standard menu has no Paste
                // for such an edit. The control must offer it all the same, and choosing it must
                // start the edit state first.
                offered = a->isEnabled();
                menu->close();
                a->trigger();
                return;
            }
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                form->DBEdit4->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->DBEdit4, &menuEvent);
    EXPECT_TRUE(offered);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBEdit4->text(), qs("P1"));
}

TEST_P(BoundControls, EscAfterTypingShowsTheFieldAgainAndStaysInEdit) {
    insertSampleRows();
    showForm();
    form->DBEdit3->setFocus();
    type("changed");
    ASSERT_EQ(state(), DataSetState::dsEdit);
    key(Qt::Key_Escape);
    EXPECT_EQ(form->DBEdit3->text(), qs("不銹鋼板 304"));
    // The restored text is selected as on entering, so the next key typed replaces the stored
    // value instead of adding to it.
    EXPECT_EQ(form->DBEdit3->selectedText(), qs("不銹鋼板 304"));
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_FALSE(form->DBEdit3->modified());
}

TEST_P(BoundControls, TheRecordNumberIsRightAlignedUnlessFocused) {
    insertSampleRows();
    showForm();
    EXPECT_TRUE(form->DBEdit1->alignment() & Qt::AlignRight);
    EXPECT_TRUE(form->DBEdit2->alignment() & Qt::AlignLeft);
    form->DBEdit1->setFocus();
    EXPECT_TRUE(form->DBEdit1->alignment() & Qt::AlignLeft);
    key(Qt::Key_Tab);
    EXPECT_TRUE(form->DBEdit1->alignment() & Qt::AlignRight);
    form->Query1.close();
    // The right alignment comes from the field, so an edit without one falls back to the left even
    // though it does not have the focus.
    EXPECT_TRUE(form->DBEdit1->alignment() & Qt::AlignLeft);
}

TEST_P(BoundControls, EnteredByMouseSelectsNothingByKeyboardOrProgramSelectsAll) {
    insertSampleRows();
    showForm();
    // A click inside the text is meant to place the cursor, so selecting everything would lose the
    // position the user chose. The other two ways of entering give no position.
    QTest::mouseClick(form->DBEdit2, Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(focused(), form->DBEdit2);
    EXPECT_FALSE(form->DBEdit2->hasSelectedText());
    form->DBEdit3->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(form->DBEdit3->selectedText(), form->DBEdit3->text());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(form->DBEdit2->selectedText(), qs("A0001"));
}

TEST_P(BoundControls, AnotherControlOnTheSameFieldFollowsTheWriteBack) {
    insertSampleRows();
    showForm();
    // The parent widget owns the twin. It is bound while Query1 is already open, so setting the
    // data field has to show the current value at once, without waiting for a move to another row.
    auto* twin = new TDBEdit(form->contents());
    twin->setDataSource(&form->DataSource1);
    twin->setDataField("GRADE");
    EXPECT_EQ(twin->text(), form->DBEdit3->text());
    form->DBEdit3->setFocus();
    type("Q");
    key(Qt::Key_Tab);
    EXPECT_EQ(twin->text(), qs("Q"));
    EXPECT_EQ(form->DBEdit3->text(), qs("Q"));
}

TEST_P(BoundControls, ANullChangedFlagIsGreyedAndOneClickChecksIt) {
    insertSampleRows();
    showForm();
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked); // FALSE
    form->Query1.next();
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Checked); // TRUE
    form->Query1.next();
    form->Query1.next();
    // The fourth sample row: the first holds FALSE, the second TRUE, and this one null, which the
    // box shows as a third state.
    ASSERT_TRUE(form->Query1ISCHANGE->isNull());
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(form->DBCheckBox1, Qt::LeftButton);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Checked);
    EXPECT_TRUE(form->Query1ISCHANGE->isNull()); // not before leaving
    key(Qt::Key_Tab);
    EXPECT_FALSE(form->Query1ISCHANGE->isNull());
    EXPECT_TRUE(form->Query1ISCHANGE->asBoolean());
    // The user toggles between checked and unchecked only; Esc shows the field again.
    form->DBCheckBox1->setFocus();
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Space);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked);
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Space);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Checked);
    // This third press unchecks the box again. The field still holds TRUE from the write-back at
    // Tab, so Esc has a difference to undo and returns the box to checked.
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Space);
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Escape);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Checked);
    // Backspace starts the edit state without changing the box.
    form->Query1.cancel();
    // Moves from the fourth row to the third, which holds FALSE. The cancel before it drops the
    // open edit, so the Backspace below starts from browse state.
    form->Query1.prior();
    ASSERT_EQ(state(), DataSetState::dsBrowse);
    ASSERT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked); // FALSE
    QTest::keyClick(form->DBCheckBox1, Qt::Key_Backspace);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::Unchecked);
}

TEST_P(BoundControls, TabFromTheMemoGoesToAppendAndEnterInsertsABreak) {
    insertSampleRows();
    showForm();
    form->DBMemo1->setFocus();
    EXPECT_FALSE(form->DBMemo1->textCursor().hasSelection());
    form->DBMemo1->moveCursor(QTextCursor::End);
    key(Qt::Key_Return);
    EXPECT_EQ(state(), DataSetState::dsEdit);
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("第一筆\n"));
    type("x");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->BitBtnAppend);
    // The widget's text has a plain "\n" for the break, while the field gets CR LF. Tab is not
    // inserted as a character: it leaves the memo, and that writes the text back.
    EXPECT_EQ(form->Query1SCRIP->asString(), "第一筆\r\nx");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), form->DBMemo1);
}

TEST_P(BoundControls, BareLineFeedsShowOneLinePerBreakAndStayAsTheyAreWhereNotTouched) {
    // Inserted into the empty table, so that both databases deliver them in this order.
    const std::string chr = backend() == Backend::SQLite ? "CHAR" : "CHR";
    // L1 holds a lone line feed and a lone carriage return, L2 a CR LF pair. The memo shows all
    // three kinds as one break each, so its text alone no longer tells them apart.
    exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('L1', 'one' || " + chr +
         "(10) || 'two' || " + chr + "(13) || 'three')");
    exec("INSERT INTO G_DATA1 (ORDER_NO, SCRIP) VALUES ('L2', 'Line one' || " + chr + "(13) || " +
         chr + "(10) || 'Line two')");
    showForm();
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("one\ntwo\nthree"));
    EXPECT_EQ(shownLines(*form->DBMemo1), 3);
    form->DBMemo1->setFocus();
    form->DBMemo1->moveCursor(QTextCursor::End);
    type("!");
    key(Qt::Key_Tab);
    // Typing at the end must not turn the earlier breaks into CR LF. The write-back has to
    // remember how each untouched break was stored, or a small edit would change the whole text.
    EXPECT_EQ(form->Query1SCRIP->asString(), "one\ntwo\rthree!");
    // A line break typed is CR LF.
    key(Qt::Key_Backtab);
    form->DBMemo1->moveCursor(QTextCursor::End);
    key(Qt::Key_Return);
    key(Qt::Key_Tab);
    EXPECT_EQ(form->Query1SCRIP->asString(), "one\ntwo\rthree!\r\n");
    // CR LF as stored shows as one break each.
    form->Query1.next();
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("Line one\nLine two"));
}

TEST_P(BoundControls, EnterOnTheFocusedAppendButtonPressesIt) {
    insertSampleRows();
    showForm();
    ASSERT_EQ(focused(), form->BitBtnAppend);
    QSignalSpy clicks(form->BitBtnAppend, &QPushButton::clicked);
    key(Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
    // Enter in an edit presses no button.
    form->DBEdit2->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 1);
}

AX1_INSTANTIATE_BOTH_BACKENDS(BoundControls);

// A memo text over the capacity: shown as a notice, not loaded, nothing written back.
class MemoCapacity : public Form1Test {};

TEST_P(MemoCapacity, ATextOverTheCapacityIsNotLoaded) {
    insertSampleRows();
    // 2 * 8388609 = 16 MiB + 2 bytes of "x".
    exec("UPDATE G_DATA1 SET SCRIP = replace(hex(zeroblob(8388609)), '0', 'x') "
         "WHERE ORDER_NO = 'A0001'");
    showForm();
    EXPECT_EQ(form->DBMemo1->toPlainText(), qs("(Text exceeds memo capacity)"));
    // loaded() tells the notice from a stored text that happens to read the same. Code that writes
    // the memo back depends on this difference.
    EXPECT_FALSE(form->DBMemo1->loaded());
    EXPECT_TRUE(form->DBMemo1->isReadOnly());
    form->DBMemo1->setFocus();
    type("a");
    key(Qt::Key_Backspace);
    key(Qt::Key_Return); // tries to load again, with the same result
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_FALSE(form->DBMemo1->loaded());
    // In the edit state it stays read-only and writes nothing back.
    form->DBEdit2->setFocus();
    type("Z");
    form->DBMemo1->setFocus();
    EXPECT_TRUE(form->DBMemo1->isReadOnly());
    type("a");
    key(Qt::Key_Tab);
    // The full stored length is still there after the memo was entered, typed into and left in the
    // edit state. Had the notice been written back, it would have replaced 16 MiB of text with one
    // short line.
    EXPECT_EQ(form->Query1SCRIP->asString().size(), 2u * 8388609u);
    // The next row loads normally.
    form->Query1.post();
    form->Query1.next();
    EXPECT_TRUE(form->DBMemo1->loaded());
    EXPECT_TRUE(form->DBMemo1->toPlainText().isEmpty());
}

// Runs on SQLite alone, since hex() and zeroblob(), used above to make the long text, are its
// functions.
INSTANTIATE_TEST_SUITE_P(SQLiteOnly, MemoCapacity, ::testing::Values(Backend::SQLite),
                         BackendParamName());

} // namespace
} // namespace ax1::test

namespace ax1::test {
namespace {

// Values that no one here wrote, and texts longer than the edit's limit.
class StoredInControls : public Form1Test {};

TEST_P(StoredInControls, AValueTheFieldCannotConvertShowsItsStoredText) {
    const bool sqlite = backend() == Backend::SQLite;
    // SQLite stores values of other types than the column declares, so text can sit in a date
    // column there. PostgreSQL would refuse these values, and a date before Christ serves as the
    // one the field cannot convert.
    exec(sqlite ? "INSERT INTO G_DATA1 (REC_NO, ORDER_NO, DATE_1, DATE_2, ISCHANGE) "
                  "VALUES (3000000000, 'S1', 'garbage', 2460311.5, 'yes')"
                : "INSERT INTO G_DATA1 (ORDER_NO, DATE_1) VALUES ('S1', '0044-03-15 12:00:00 BC')");
    showForm();
    if (sqlite) {
        EXPECT_EQ(form->DBEdit1->text(), qs("3000000000"));
        EXPECT_EQ(form->DBEdit6->text(), qs("garbage"));
        EXPECT_EQ(form->DBEdit7->text(), qs("2460311.5"));
        // An unreadable flag gets the same grey state as a null one. The tool tip with the stored
        // text is what lets the user tell them apart.
        EXPECT_EQ(form->DBCheckBox1->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(form->DBCheckBox1->toolTip(), qs("yes"));
    } else {
        EXPECT_EQ(form->DBEdit6->text(), qs("0044-03-15 12:00:00 BC"));
    }
    // The control takes a new value under the field's rules; Esc shows the stored one again.
    form->DBEdit6->setFocus();
    type("1/2/24");
    key(Qt::Key_Escape);
    EXPECT_EQ(form->DBEdit6->text(), sqlite ? qs("garbage") : qs("0044-03-15 12:00:00 BC"));
    type("1/2/24");
    key(Qt::Key_Tab);
    // The text is read month first: "1/2/24" is the second of January. Read day first, it would
    // give day 1.
    EXPECT_EQ(toCivil(form->Query1DATE_1->asDateTime()).day, 2);
}

TEST_P(StoredInControls, ATextOverTheLimitIsEditedWithinItselfAndNeverCut) {
    // BATCH holds 7 bytes of code page 950; the database holds 10 (PostgreSQL counts characters:
    // 7 Chinese characters, 14 bytes, are a normal value there).
    const bool sqlite = backend() == Backend::SQLite;
    const QString stored = sqlite ? qs("ABCDEFGHIJ") : qs("中測中測中測中");
    exec("INSERT INTO G_DATA1 (ORDER_NO, BATCH) VALUES ('L1', '" + stored.toStdString() + "')");
    showForm();
    EXPECT_EQ(form->DBEdit4->text(), stored);
    form->DBEdit4->setFocus();
    // Moves the cursor to the end and drops the selection made on entering. Otherwise "K" would
    // replace the whole text and the length rule would not be tested.
    form->DBEdit4->end(false);
    type("K"); // would make it longer
    EXPECT_EQ(form->DBEdit4->text(), stored);
    EXPECT_EQ(beeps, 1);
    key(Qt::Key_Backspace);
    const QString shorter = stored.left(stored.size() - 1);
    EXPECT_EQ(form->DBEdit4->text(), shorter);
    // An over-long text may grow back to the length it was read with. On SQLite that is 10 - 1 + 1
    // = 10 bytes; on PostgreSQL 14 - 2 + 1 = 13 of 14, which leaves a byte free, so the check for
    // a second beep is left to SQLite.
    type("K"); // within the length as read
    EXPECT_EQ(form->DBEdit4->text(), shorter + qs("K"));
    if (sqlite) { // the text is at its length as read again
        type("L");
        EXPECT_EQ(beeps, 2);
    }
    // Leaving keeps the changed text whole.
    key(Qt::Key_Tab);
    EXPECT_EQ(form->Query1BATCH->asString(), (shorter + qs("K")).toStdString());
    QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
    EXPECT_EQ(query("SELECT BATCH FROM G_DATA1"), (Rows{{(shorter + qs("K")).toStdString()}}));
}

TEST_P(StoredInControls, ATextWithCharactersOutsideCodePage950TakesNoNewOnes) {
    // 简 and 体 are not in code page 950; 中 is.
    exec("INSERT INTO G_DATA1 (ORDER_NO, GRADE) VALUES ('F1', '简体')");
    showForm();
    EXPECT_EQ(form->DBEdit3->text(), qs("简体"));
    form->DBEdit3->setFocus();
    form->DBEdit3->end(false);
    typeText(qs("中"));
    EXPECT_EQ(form->DBEdit3->text(), qs("简体中"));
    // Refused although the text already holds this very character: what was stored is kept, but
    // new input must still be in code page 950.
    typeText(qs("简"));
    EXPECT_EQ(form->DBEdit3->text(), qs("简体中"));
    EXPECT_EQ(beeps, 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(form->Query1GRADE->asString(), "简体中");
}

AX1_INSTANTIATE_BOTH_BACKENDS(StoredInControls);

} // namespace
} // namespace ax1::test
