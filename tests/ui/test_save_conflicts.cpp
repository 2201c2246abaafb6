// A save that meets another user's changes, in the window: nothing is written and nothing typed
// is lost; the conflict box shows each row with the fields that tell what happened and is worked
// with the keys alone; after it the rows whose change was dropped show what is stored, and the
// next 確定 saves what is left.
#include "form1_fixture.h"

#include "ui/conflict_box.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <vector>

namespace ax1::test {
namespace {

// Works the conflict box when it shows, with keys alone: records what it shows, then presses
// `keys` one after the other where the input focus is.
class ConflictBoxDriver {
public:
    explicit ConflictBoxDriver(std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys)
        : keys_(std::move(keys)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }

    int shown = 0;
    QStringList rows;         // the titles of the rows' groups
    QStringList cells;        // every text of the box but its buttons, in order
    QStringList firstChoices; // the choices of the first row, in order
    QString focusedAtStart;   // the text of the control with the focus when it showed

private:
    void poll() {
        auto* box = qobject_cast<TConflictBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->isActiveWindow() || box == handled_) return;
        handled_ = box;
        ++shown;
        rows.clear();
        cells.clear();
        firstChoices.clear();
        for (const QGroupBox* group : box->findChildren<QGroupBox*>()) {
            rows << group->title();
            for (const QLabel* label : group->findChildren<QLabel*>())
                cells << label->text();
        }
        if (const auto* group = box->findChild<QGroupBox*>())
            for (const QRadioButton* radio : group->findChildren<QRadioButton*>())
                firstChoices << radio->text();
        if (const auto* radio = qobject_cast<QRadioButton*>(QApplication::focusWidget()))
            focusedAtStart = radio->text();
        for (const auto& [key, modifiers] : keys_)
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys_;
    QTimer timer_;
    QPointer<TConflictBox> handled_;
};

class SaveConflicts : public Form1Test {
protected:
    void save() {
        QTest::mouseClick(form->BitBtnYes, Qt::LeftButton);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    std::string volume(const std::string& orderNo) {
        const Rows rows = query("SELECT VOLUME FROM G_DATA1 WHERE ORDER_NO = '" + orderNo + "'");
        return rows.empty() ? "(no row)" : rows[0][0].value_or("(null)");
    }
};

TEST_P(SaveConflicts, TheBoxIsWorkedByKeysAndEachRowGetsItsChoice) {
    insertSampleRows();
    showForm();
    // The operator deletes A0002 and types a grade into A0001, which stays in edit state.
    form->Query1.next();
    form->Query1.deleteRecord();
    form->Query1.first();
    typeInto(form->DBEdit3, qs("鋁板 5052"));
    // Meanwhile another user saves a volume of A0001 and a grade of A0002.
    exec("UPDATE G_DATA1 SET VOLUME = '999' WHERE ORDER_NO = 'A0001'");
    exec("UPDATE G_DATA1 SET GRADE = '他人' WHERE ORDER_NO = 'A0002'");

    {
        // Esc: every row decided later.
        ConflictBoxDriver driver({{Qt::Key_Escape, Qt::NoModifier}});
        BoxWatcher others;
        ASSERT_NO_FATAL_FAILURE(save());
        EXPECT_EQ(driver.shown, 1);
        EXPECT_TRUE(others.boxes.empty()) << texts(others).join(u'|').toStdString();
        EXPECT_EQ(driver.rows, QStringList({qs("訂製號碼 A0001：已被其他使用者修改"),
                                            qs("訂製號碼 A0002：已被其他使用者修改")}));
        // A0001: the grade typed and the volume the other user saved, each as read, stored and
        // typed; A0002: the grade, and the deletion.
        EXPECT_EQ(driver.cells,
                  QStringList({qs("欄位"),         qs("讀取時"),      qs("目前儲存的"),
                               qs("您輸入的"),     qs("品名規格"),    qs("不銹鋼板 304"),
                               qs("不銹鋼板 304"), qs("鋁板 5052"),   qs("VOLUME"),
                               qs("100"),          qs("999"),         qs("100"),
                               qs("欄位"),         qs("讀取時"),      qs("目前儲存的"),
                               qs("您輸入的"),     qs("品名規格"),    qs("鋁板 6061"),
                               qs("他人"),         qs("（刪除此筆）")}));
        EXPECT_EQ(driver.firstChoices, QStringList({qs("保留我的修改，覆蓋對方的資料"),
                                                    qs("採用對方的資料，放棄我的修改"),
                                                    qs("稍後再決定（修改仍保留，尚未存檔）")}));
        EXPECT_EQ(driver.focusedAtStart, qs("稍後再決定（修改仍保留，尚未存檔）"));
    }
    // Nothing written, nothing lost: the window shows what was typed, both changes pending.
    EXPECT_EQ(volume("A0001"), "999");
    EXPECT_EQ(grade("A0001"), "不銹鋼板 304");
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(form->Query1.cachedChangeCount(), 2);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(form->DBEdit3->text(), qs("鋁板 5052"));

    {
        // A0001: Up to "take theirs"; Tab to A0002 and Up twice to "delete all the same"; Enter.
        ConflictBoxDriver driver({{Qt::Key_Up, Qt::NoModifier},
                                  {Qt::Key_Tab, Qt::NoModifier},
                                  {Qt::Key_Up, Qt::NoModifier},
                                  {Qt::Key_Up, Qt::NoModifier},
                                  {Qt::Key_Return, Qt::NoModifier}});
        ASSERT_NO_FATAL_FAILURE(save());
        EXPECT_EQ(driver.shown, 1);
    }
    // A0001's change is gone and it shows what is stored; the deletion waits for 確定.
    EXPECT_EQ(state(), DataSetState::dsBrowse);
    EXPECT_EQ(form->DBEdit2->text(), qs("A0001"));
    EXPECT_EQ(form->DBEdit3->text(), qs("不銹鋼板 304"));
    EXPECT_EQ(form->DBEdit5->text(), qs("999"));
    EXPECT_EQ(form->Query1.cachedChangeCount(), 1);
    EXPECT_EQ(count(), 4);

    BoxWatcher boxes;
    ConflictBoxDriver none({{Qt::Key_Escape, Qt::NoModifier}});
    ASSERT_NO_FATAL_FAILURE(save());
    EXPECT_TRUE(boxes.boxes.empty()) << texts(boxes).join(u'|').toStdString();
    EXPECT_EQ(none.shown, 0);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(grade("A0002"), "(no row)");
    EXPECT_EQ(volume("A0001"), "999");
    EXPECT_EQ(form->Query1.cachedChangeCount(), 0);
}

AX1_INSTANTIATE_BOTH_BACKENDS(SaveConflicts);

} // namespace
} // namespace ax1::test
