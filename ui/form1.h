// The window Form1 (TForm1, of the unit Unit1), the program's only window. It owns the data
// components Database1, UpdateSQL1, Query1 with its eleven fields and DataSource1, and shows one
// row of G_DATA1 through its bound controls.
#pragma once

#include "app/form.h"
#include "data/connect/database.h"
#include "data/fields/fields.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"
#include "ui/controls/bit_btn.h"
#include "ui/controls/db_check_box.h"
#include "ui/controls/db_edit.h"
#include "ui/controls/db_memo.h"
#include "ui/controls/label.h"

#include <QSize>

class QScrollArea;

namespace ax1 {

class TForm1 : public TForm {
    Q_OBJECT

public:
    // Made hidden with every stored setting; nothing is connected yet.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's members in their declared order. The widgets are owned by the window
    // (Qt parents); the field pointers point into Query1, which owns the fields.
    TDatabase Database1;
    TUpdateSQL UpdateSQL1;
    TBitBtn* BitBtnAppend = nullptr;
    TBitBtn* BitBtnModify = nullptr;
    TBitBtn* BitBtnDelete = nullptr;
    TBitBtn* BitBtnYes = nullptr;
    TBitBtn* BitBtnCancel = nullptr;
    TBitBtn* BitBtnQuit = nullptr;
    TBitBtn* BitBtnprior = nullptr;
    TBitBtn* bitbtnNext = nullptr;
    TQuery Query1;
    TIntegerField* Query1REC_NO = nullptr;
    TStringField* Query1ORDER_NO = nullptr;
    TStringField* Query1GRADE = nullptr;
    TStringField* Query1BATCH = nullptr;
    TStringField* Query1VOLUME = nullptr;
    TDateTimeField* Query1DATE_1 = nullptr;
    TDateTimeField* Query1DATE_2 = nullptr;
    TDateTimeField* Query1DATE_3 = nullptr;
    TDateTimeField* Query1DATE_4 = nullptr;
    TBooleanField* Query1ISCHANGE = nullptr;
    TMemoField* Query1SCRIP = nullptr;
    TLabel* Label1 = nullptr;
    TDBEdit* DBEdit1 = nullptr;
    TDataSource DataSource1;
    TLabel* Label2 = nullptr;
    TDBEdit* DBEdit2 = nullptr;
    TLabel* Label3 = nullptr;
    TDBEdit* DBEdit3 = nullptr;
    TLabel* Label4 = nullptr;
    TDBEdit* DBEdit4 = nullptr;
    TLabel* Label5 = nullptr;
    TDBEdit* DBEdit5 = nullptr;
    TLabel* Label6 = nullptr;
    TDBEdit* DBEdit6 = nullptr;
    TLabel* Label7 = nullptr;
    TDBEdit* DBEdit7 = nullptr;
    TLabel* Label8 = nullptr;
    TDBEdit* DBEdit8 = nullptr;
    TLabel* Label9 = nullptr;
    TDBEdit* DBEdit9 = nullptr;
    TDBCheckBox* DBCheckBox1 = nullptr;
    TLabel* Label10 = nullptr;
    TDBMemo* DBMemo1 = nullptr;
    TLabel* Label11 = nullptr;
    TLabel* Label12 = nullptr;

    // The event handlers, bound in the constructor: OnActivate, the buttons' clicks (BitBtnDelete
    // has none) and the mouse moving over the window's free client area.
    void FormActivate(QObject* Sender);
    void BitBtnQuitClick(QObject* Sender);
    void BitBtnYesClick(QObject* Sender);
    void BitBtnAppendClick(QObject* Sender);
    void BitBtnCancelClick(QObject* Sender);
    void BitBtn1Click(QObject* Sender);
    void BitBtnpriorClick(QObject* Sender);
    void BitBtnModifyClick(QObject* Sender);
    void BitBtnDeleteClick(QObject* Sender);
    void FormMouseMove(QObject* Sender, Qt::KeyboardModifiers Shift, Qt::MouseButtons Buttons,
                       int X, int Y);
    // The window's keys, seen before the control with the focus sees them: Ctrl+F find, F3 find
    // next, Ctrl+Home first row, Ctrl+End last row, F5 refresh. A key it takes is set to 0.
    void FormKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);

    // The commands of those keys.
    // Asks for an order number and moves to the first row whose ORDER_NO is it, else to the
    // first that starts with it, from the current row on (wrapping once). F3 then moves to the
    // next row that starts with it.
    void FindOrder();
    void FindNextOrder();
    void MoveFirst();
    void MoveLast();
    // Reads the table again (asking first when something is unsaved), staying on the row with
    // the same REC_NO when it is still there.
    void RefreshRows();

    // Design metrics: positions and sizes are given for a text height of 13 pixels.
    static constexpr int kDesignTextHeight = 13;
    static constexpr QSize kOuterSize{758, 568};
    static constexpr QPoint kOuterPos{199, 159};
    // The text height of the window font (QFontMetrics::height()) and a design-metric length
    // scaled by it.
    int textHeight() const { return textHeight_; }
    int scaled(int designPixels) const;
    // The scrolling client area and the widget that holds the controls (642 x 345 at the design
    // metrics).
    QScrollArea* scrollBox() const { return scrollBox_; }
    QWidget* contents() const { return contents_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The close box asks first when something is unsaved (see mayLeave()); No keeps it open.
    void closeEvent(QCloseEvent* event) override;
    // The key preview: FormKeyDown for every key pressed in this window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    // Something would be lost by leaving: a cached change, a changed edit or new row, or text
    // typed into a bound control and not yet written back.
    bool somethingUnsaved() const;
    // With nothing unsaved: true at once. Otherwise asks "leave without saving?" (No is the
    // default) and returns the answer.
    bool mayLeave();
    // The stored Width and Height are the outer size; the frame is known only once a window
    // manager has framed the window, so the client size is corrected then, once.
    void fitOuterSize();
    // Moves to the row that `findText` finds from the current row (or the one after it) on,
    // or says that none matches.
    void findOrderFrom(bool afterCurrent, bool exactFirst);

    int textHeight_ = kDesignTextHeight;
    QScrollArea* scrollBox_ = nullptr;
    QWidget* contents_ = nullptr;
    bool outerSizeFitted_ = false;
    QString findText_; // the order number last asked for
};

} // namespace ax1
