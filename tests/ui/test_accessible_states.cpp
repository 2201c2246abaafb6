// What assistive technology is told of Form1 and its bound controls (the accessible objects a
// screen reader reads through AT-SPI): the window a frame named after its caption; an edit or
// the memo editable and not read-only wherever typing edits its field, read-only where it cannot.
#include "form1_fixture.h"

#include "ui/accessible_states.h"

#include <QAccessible>

namespace ax1::test {
namespace {

class AccessibleStates : public Form1Test {
protected:
    void SetUp() override {
        installAccessibleStates();
        Form1Test::SetUp();
    }

    std::vector<QWidget*> boundTexts() const {
        return {form->DBEdit1, form->DBEdit2, form->DBEdit3, form->DBEdit4, form->DBEdit5,
                form->DBEdit6, form->DBEdit7, form->DBEdit8, form->DBEdit9, form->DBMemo1};
    }

    // Each bound text's editable and read-only states are `editable` and its opposite.
    void expectEditable(bool editable) const {
        for (QWidget* w : boundTexts()) {
            SCOPED_TRACE(w->objectName().toStdString());
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::EditableText);
            EXPECT_EQ(a->state().editable, editable);
            EXPECT_EQ(a->state().readOnly, !editable);
        }
    }
};

TEST_P(AccessibleStates, TheWindowIsAFrameNamedAfterItsCaption) {
    showForm(false);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Window);
    EXPECT_EQ(a->text(QAccessible::Name), qs("Form1"));
    EXPECT_GT(a->childCount(), 0);
}

TEST_P(AccessibleStates, BoundTextsAreEditableWhereTypingEditsAndReadOnlyWhereNot) {
    // The row set closed: no field, typing does nothing.
    showForm(false);
    expectEditable(false);
    form.reset();

    // Browse state: read-only to Qt, but the first key starts the edit.
    insertSampleRows();
    showForm();
    ASSERT_EQ(form->Query1.state(), DataSetState::dsBrowse);
    ASSERT_TRUE(form->DBEdit2->isReadOnly());
    expectEditable(true);

    // Edit state; and Qt's own text interface is still what reads the text.
    form->DBEdit2->setFocus();
    typeText(qs("X"));
    ASSERT_EQ(form->Query1.state(), DataSetState::dsEdit);
    expectEditable(true);
    QAccessibleInterface* orderNo = QAccessible::queryAccessibleInterface(form->DBEdit2);
    ASSERT_NE(orderNo->textInterface(), nullptr);
    EXPECT_EQ(orderNo->textInterface()->text(0, orderNo->textInterface()->characterCount()),
              qs("X"));
}

INSTANTIATE_TEST_SUITE_P(SQLiteOnly, AccessibleStates, ::testing::Values(Backend::SQLite),
                         BackendParamName());

} // namespace
} // namespace ax1::test
