#include "ui/form1.h"

#include "app/busy_pointer.h"
#include "app/msgbox.h"
#include "app/work_runner.h"
#include "data/core/errors.h"
#include "data/gdata1/gdata1.h"
#include "data/values/local_clock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ax1 {

namespace {

bool isCancel(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ECancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The controls' places at the design metrics: left, top, width, height.
struct Place {
    int left, top, width, height;
};

QFont windowFont() {
    // "MS Sans Serif" stands for a face that renders Latin and Traditional Chinese: DejaVu Sans
    // for Latin, Noto Sans CJK TC for the Han characters (their Taiwanese forms). Font.Height
    // -11 is a character height of 11 pixels.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

} // namespace

TForm1::TForm1(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));

    // The stored settings of the data components.
    const GData1Fields fields = addGData1(Query1, UpdateSQL1);
    Query1REC_NO = fields.REC_NO;
    Query1ORDER_NO = fields.ORDER_NO;
    Query1GRADE = fields.GRADE;
    Query1BATCH = fields.BATCH;
    Query1VOLUME = fields.VOLUME;
    Query1DATE_1 = fields.DATE_1;
    Query1DATE_2 = fields.DATE_2;
    Query1DATE_3 = fields.DATE_3;
    Query1DATE_4 = fields.DATE_4;
    Query1ISCHANGE = fields.ISCHANGE;
    Query1SCRIP = fields.SCRIP;
    DataSource1.setDataSet(&Query1);

    // The window: button-face background, the window font for every control.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(windowFont());
    textHeight_ = QFontMetrics(font()).height();

    createControls();

    // Width and Height are the outer size; until a window manager tells the frame, the client
    // area takes all of it (no frame under a bare X server or offscreen).
    move(kOuterPos);
    resize(kOuterSize);

    OnActivate = [this](TForm& sender) { FormActivate(&sender); };
    connect(BitBtnQuit, &QPushButton::clicked, this, [this] { BitBtnQuitClick(BitBtnQuit); });
    connect(BitBtnYes, &QPushButton::clicked, this, [this] { BitBtnYesClick(BitBtnYes); });
    connect(BitBtnAppend, &QPushButton::clicked, this, [this] { BitBtnAppendClick(BitBtnAppend); });
    connect(BitBtnCancel, &QPushButton::clicked, this, [this] { BitBtnCancelClick(BitBtnCancel); });
    connect(bitbtnNext, &QPushButton::clicked, this, [this] { BitBtn1Click(bitbtnNext); });
    connect(BitBtnprior, &QPushButton::clicked, this, [this] { BitBtnpriorClick(BitBtnprior); });
    connect(BitBtnModify, &QPushButton::clicked, this, [this] { BitBtnModifyClick(BitBtnModify); });
    connect(BitBtnDelete, &QPushButton::clicked, this, [this] { BitBtnDeleteClick(BitBtnDelete); });

    // The first focus of the window: the control with tab order 0. Its focus frame shows from
    // the first paint, as after a key press (see eventFilter): an operator who works by
    // keyboard sees where the keys go.
    BitBtnAppend->setFocus(Qt::OtherFocusReason);

    qApp->installEventFilter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    // The bound controls leave DataSource1 before it goes (so nothing typed is written back
    // while the window is torn down); the data components then go in the reverse order of
    // their declaration, the connection last.
    for (TDBEdit* edit : contents_->findChildren<TDBEdit*>())
        edit->setDataSource(nullptr);
    DBCheckBox1->setDataSource(nullptr);
    DBMemo1->setDataSource(nullptr);
    delete scrollBox_;
    scrollBox_ = nullptr;
    contents_ = nullptr;
}

int TForm1::scaled(int designPixels) const {
    if (textHeight_ == kDesignTextHeight) return designPixels;
    return static_cast<int>(
        std::lround(static_cast<double>(designPixels) * textHeight_ / kDesignTextHeight));
}

void TForm1::createControls() {
    // AutoScroll: the client area scrolls over the area the controls cover.
    scrollBox_ = new QScrollArea(this);
    scrollBox_->setFocusPolicy(Qt::NoFocus);
    scrollBox_->setFrameShape(QFrame::NoFrame);
    scrollBox_->setWidgetResizable(false);
    scrollBox_->setBackgroundRole(QPalette::Window);
    scrollBox_->viewport()->setBackgroundRole(QPalette::Window);
    scrollBox_->setMouseTracking(true);
    scrollBox_->viewport()->setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scrollBox_);

    contents_ = new QWidget;
    contents_->setObjectName(QStringLiteral("Contents"));
    contents_->setMouseTracking(true);
    contents_->resize(scaled(642), scaled(345));
    QWidget* const c = contents_;
    setMouseTracking(true);

    const auto place = [this](QWidget* w, Place p) {
        w->setGeometry(scaled(p.left), scaled(p.top), scaled(p.width), scaled(p.height));
    };
    const auto label = [&](const char* name, const QString& caption, Place p) {
        auto* l = new TLabel(caption, c);
        l->setObjectName(QString::fromLatin1(name));
        l->place(scaled(p.left), scaled(p.top), scaled(p.width), scaled(p.height));
        return l;
    };
    const auto button = [&](const char* name, const QString& caption, Place p) {
        auto* b = new TBitBtn(caption, c);
        b->setObjectName(QString::fromLatin1(name));
        place(b, p);
        return b;
    };
    const auto edit = [&](const char* name, const char* field, Place p) {
        auto* e = new TDBEdit(c);
        e->setObjectName(QString::fromLatin1(name));
        e->setDataSource(&DataSource1);
        e->setDataField(field);
        place(e, p);
        return e;
    };

    // Creation order as stored.
    Label1 = label("Label1", QStringLiteral("REC_NO"), {28, 8, 44, 13});
    Label2 = label("Label2", QStringLiteral("ORDER_NO"), {28, 52, 61, 13});
    Label3 = label("Label3", QStringLiteral("GRADE"), {28, 96, 38, 13});
    Label4 = label("Label4", QStringLiteral("BATCH"), {28, 140, 36, 13});
    Label5 = label("Label5", QStringLiteral("VOLUME"), {28, 184, 45, 13});
    Label6 = label("Label6", QStringLiteral("DATE_1"), {188, 8, 41, 13});
    Label7 = label("Label7", QStringLiteral("DATE_2"), {188, 52, 41, 13});
    Label8 = label("Label8", QStringLiteral("DATE_3"), {188, 96, 41, 13});
    Label9 = label("Label9", QStringLiteral("DATE_4"), {188, 140, 41, 13});
    Label10 = label("Label10", QStringLiteral("SCRIP"), {188, 208, 32, 13});
    Label11 = new TLabel(QString(), c);
    Label11->setObjectName(QStringLiteral("Label11"));
    Label11->setAutoSize(false);
    place(Label11, {24, 276, 85, 13});
    Label12 = label("Label12", QStringLiteral("Label12"), {56, 332, 38, 13});

    BitBtnAppend = button("BitBtnAppend", QStringLiteral("新增"), {572, 32, 70, 28});
    BitBtnModify = button("BitBtnModify", QStringLiteral("修改"), {572, 63, 70, 28});
    BitBtnDelete = button("BitBtnDelete", QStringLiteral("刪除"), {572, 94, 70, 28});
    BitBtnYes = button("BitBtnYes", QStringLiteral("確定"), {572, 125, 70, 28});
    BitBtnCancel = button("BitBtnCancel", QStringLiteral("取消"), {572, 156, 70, 28});
    BitBtnQuit = button("BitBtnQuit", QStringLiteral("離開"), {572, 188, 70, 28});
    bitbtnNext = button("bitbtnNext", QStringLiteral("Next"), {492, 60, 69, 21});
    BitBtnprior = button("BitBtnprior", QStringLiteral("Prior"), {492, 88, 75, 25});

    DBEdit1 = edit("DBEdit1", "REC_NO", {28, 24, 134, 21});
    DBEdit2 = edit("DBEdit2", "ORDER_NO", {28, 68, 134, 21});
    DBEdit3 = edit("DBEdit3", "GRADE", {28, 112, 133, 21});
    DBEdit4 = edit("DBEdit4", "BATCH", {28, 156, 95, 21});
    DBEdit5 = edit("DBEdit5", "VOLUME", {28, 200, 82, 21});
    DBEdit6 = edit("DBEdit6", "DATE_1", {188, 24, 138, 21});
    DBEdit7 = edit("DBEdit7", "DATE_2", {188, 68, 138, 21});
    DBEdit8 = edit("DBEdit8", "DATE_3", {188, 112, 138, 21});
    DBEdit9 = edit("DBEdit9", "DATE_4", {188, 156, 138, 21});

    DBCheckBox1 = new TDBCheckBox(c);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    DBCheckBox1->setText(QStringLiteral("ISCHANGE"));
    DBCheckBox1->setDataSource(&DataSource1);
    DBCheckBox1->setDataField("ISCHANGE");
    place(DBCheckBox1, {188, 184, 97, 17});

    DBMemo1 = new TDBMemo(c);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->setDataSource(&DataSource1);
    DBMemo1->setDataField("SCRIP");
    place(DBMemo1, {188, 224, 185, 89});

    // FocusControl of the labels (no accelerators: the link only names the control).
    Label1->setFocusControl(DBEdit1);
    Label2->setFocusControl(DBEdit2);
    Label3->setFocusControl(DBEdit3);
    Label4->setFocusControl(DBEdit4);
    Label5->setFocusControl(DBEdit5);
    Label6->setFocusControl(DBEdit6);
    Label7->setFocusControl(DBEdit7);
    Label8->setFocusControl(DBEdit8);
    Label9->setFocusControl(DBEdit9);
    Label10->setFocusControl(DBMemo1);

    // Tab orders 0 to 18; Qt's focus chain is a ring, so 18 wraps to 0.
    QWidget* const tabOrder[] = {BitBtnAppend, BitBtnModify, BitBtnDelete, BitBtnYes, BitBtnCancel,
                                 BitBtnQuit,   bitbtnNext,   BitBtnprior,  DBEdit1,   DBEdit2,
                                 DBEdit3,      DBEdit4,      DBEdit5,      DBEdit6,   DBEdit7,
                                 DBEdit8,      DBEdit9,      DBCheckBox1,  DBMemo1};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    scrollBox_->setWidget(contents_);
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    FormMouseMove(this, event->modifiers(), event->buttons(), at.x(), at.y());
}

void TForm1::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    fitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
    TForm::moveEvent(event);
    fitOuterSize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    TForm::resizeEvent(event);
    fitOuterSize();
}

void TForm1::fitOuterSize() {
    if (outerSizeFitted_ || !isVisible() || isMaximized() || isMinimized() || isFullScreen())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isNull()) return; // no frame (yet)
    outerSizeFitted_ = true;
    resize(kOuterSize - frame);
}

void TForm1::FormActivate(QObject* /*Sender*/) {
    // The statement set and the row set's settings, then the open of the row set.
    setUpGData1(Query1, UpdateSQL1);
    Query1.open();
}

void TForm1::BitBtnAppendClick(QObject* /*Sender*/) {
    Query1.append();
    Query1ORDER_NO->setText("");
    Query1GRADE->setText("");
    Query1BATCH->setText("");
    Query1VOLUME->setText("");
    // Each date asks the clock again: an append across midnight may give two different days.
    Query1DATE_1->setValue(todayAtMidnight());
    Query1DATE_2->setValue(todayAtMidnight());
    Query1DATE_3->setValue(todayAtMidnight());
    Query1DATE_4->setValue(todayAtMidnight());
    Query1ISCHANGE->setValue(false);
    Query1SCRIP->setText("");
    // As if tabbed into: the edit selects its whole text.
    DBEdit2->setFocus(Qt::TabFocusReason);
}

void TForm1::BitBtnModifyClick(QObject* /*Sender*/) {
    Query1.edit();
    DBEdit2->setFocus(Qt::TabFocusReason);
}

void TForm1::BitBtnDeleteClick(QObject* /*Sender*/) {
    // On the closed row set the delete itself raises the row set's closed-dataset error.
    if (!Query1.active()) {
        Query1.deleteRecord();
        return;
    }
    if (Query1.isEmpty()) return;
    // No is the default: Enter and Esc keep the row. A pending edit goes on after No.
    if (!askYesNo(QStringLiteral("確定要刪除此筆資料嗎？"), true)) return;
    // The row leaves the rows walked; a row read from the database gets a ukDelete change that
    // the next save applies, an appended one simply goes.
    Query1.deleteRecord();
}

void TForm1::BitBtnYesClick(QObject* /*Sender*/) {
    // The database transaction is committed before the change cache: until the database holds
    // the changes, the cache is the only copy of them. Whatever fails up to that commit (a
    // silent abort after a statement error included, which the apply has reported already)
    // leaves nothing in the database and runs the failure path. The engine's work runs off the
    // window's thread, each step with its progress and Cancel; a cancelled save takes the
    // failure path too, and says that it was cancelled.
    bool failed = false;
    bool cancelled = false;
    {
        const BusyPointer busy; // a save of many rows takes a while
        // A connection the server dropped (a restart while the program sat idle) is made again
        // first. When the server cannot be reached, that error is reported and the save ends
        // there: nothing was begun, and the pending changes stay for the next try.
        Database1.reconnectIfLost();
        try {
            Database1.startTransaction();
            Query1.applyUpdates();
            Database1.commit();
        } catch (...) {
            cancelled = isCancel(std::current_exception());
            // An error of the roll back or of the discard escapes to the error report instead
            // of the message: the save's outcome is then unknown, not merely failed.
            Database1.rollback();
            Query1.cancelUpdates();
            failed = true;
        }
    }
    if (failed) {
        // Quitting while the save ran: the program ends without a message.
        if (!quitRequested())
            showMessage(cancelled ? QStringLiteral("存檔已取消，未寫入任何資料 ")
                                  : QStringLiteral("存檔失敗 "));
        return;
    }
    // The changes are saved. Emptying the cache can still fail; that goes to the error report
    // and must not discard or call the save failed.
    Query1.commitUpdates();
}

void TForm1::BitBtnCancelClick(QObject* /*Sender*/) {
    Query1.cancel();
}

void TForm1::BitBtn1Click(QObject* /*Sender*/) {
    Query1.next();
}

void TForm1::BitBtnpriorClick(QObject* /*Sender*/) {
    Query1.prior();
}

void TForm1::BitBtnQuitClick(QObject* /*Sender*/) {
    if (!mayLeave()) return;
    // Closing the connection closes the row set first; what was not saved is dropped.
    Database1.close();
    Query1.sql().clear();
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The quit command has asked already and closed the row set: nothing is unsaved then. On
    // Yes the connection closes when the window is released at shutdown.
    if (!mayLeave()) {
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

bool TForm1::somethingUnsaved() const {
    if (Query1.updatesPending()) return true;
    for (const TDBEdit* edit : contents_->findChildren<TDBEdit*>())
        if (edit->modified()) return true;
    return DBCheckBox1->modified() || DBMemo1->modified();
}

bool TForm1::mayLeave() {
    if (!somethingUnsaved()) return true;
    return askYesNo(QStringLiteral("資料尚未存檔，確定要離開嗎？"), /*defaultNo=*/true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn)
        return false;
    // Keys of this window only: while a modal box shows, the keys go to the box.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return false;
    if (type == QEvent::FocusIn) {
        // Qt draws the focus frame only after a key press, and forgets it whenever the window is
        // activated (the start, the end of every box). Focus that did not come by the mouse
        // shows its frame at once.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
            setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
    if (!isActiveWindow()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers shift = key->modifiers() & ~Qt::KeypadModifier;
    if (type == QEvent::ShortcutOverride) {
        // A control would take Ctrl+Home as its own: the window's keys come as key presses.
        const int probe = key->key();
        const bool mine =
            (probe == Qt::Key_F && shift == Qt::ControlModifier) ||
            ((probe == Qt::Key_Home || probe == Qt::Key_End) && shift == Qt::ControlModifier) ||
            ((probe == Qt::Key_F3 || probe == Qt::Key_F5) && shift == Qt::NoModifier);
        if (mine) event->accept();
        return false;
    }
    int code = key->key();
    FormKeyDown(this, code, shift);
    return code == 0;
}

void TForm1::FormKeyDown(QObject* /*Sender*/, int& Key, Qt::KeyboardModifiers Shift) {
    const bool ctrl = Shift == Qt::ControlModifier;
    const bool plain = Shift == Qt::NoModifier;
    const int pressed = Key;
    if (ctrl && pressed == Qt::Key_F) {
        Key = 0;
        FindOrder();
    } else if (plain && pressed == Qt::Key_F3) {
        Key = 0;
        FindNextOrder();
    } else if (ctrl && pressed == Qt::Key_Home) {
        Key = 0;
        MoveFirst();
    } else if (ctrl && pressed == Qt::Key_End) {
        Key = 0;
        MoveLast();
    } else if (plain && pressed == Qt::Key_F5) {
        Key = 0;
        RefreshRows();
    }
}

void TForm1::FindOrder() {
    const std::optional<QString> text =
        askText(QStringLiteral("訂製號碼："), findText_, Query1ORDER_NO->size());
    if (!text || text->isEmpty()) return;
    findText_ = *text;
    findOrderFrom(/*afterCurrent=*/false, /*exactFirst=*/true);
}

void TForm1::FindNextOrder() {
    if (findText_.isEmpty()) {
        FindOrder();
        return;
    }
    findOrderFrom(/*afterCurrent=*/true, /*exactFirst=*/false);
}

void TForm1::findOrderFrom(bool afterCurrent, bool exactFirst) {
    if (!findOrderNo(Query1, *Query1ORDER_NO, findText_.toStdString(), afterCurrent, exactFirst))
        showMessage(QStringLiteral("找不到訂製號碼 %1 的資料").arg(findText_));
}

void TForm1::MoveFirst() {
    Query1.first();
}

void TForm1::MoveLast() {
    Query1.last();
}

void TForm1::RefreshRows() {
    // A row set that did not open (the server was away at the start) opens now.
    if (!Query1.active()) {
        Query1.open();
        return;
    }
    const bool editing =
        Query1.state() == DataSetState::dsEdit || Query1.state() == DataSetState::dsInsert;
    if ((somethingUnsaved() || editing || Query1.cachedChangeCount() > 0) &&
        !askYesNo(QStringLiteral("資料尚未存檔，確定要重新讀取嗎？"), /*defaultNo=*/true))
        return;
    // A connection the server dropped meanwhile is made again first, as before a save.
    Database1.reconnectIfLost();
    Query1.refresh(*Query1REC_NO);
}

void TForm1::FormMouseMove(QObject* /*Sender*/, Qt::KeyboardModifiers /*Shift*/,
                           Qt::MouseButtons /*Buttons*/, int /*X*/, int /*Y*/) {
    // Read anew at every move; on the closed row set the count raises and the label keeps its
    // text.
    int count = 0;
    try {
        count = Query1.recordCount(); // waits for rows still being read
    } catch (const ECancelled&) {
        return; // the operator gave the wait up: the label keeps its text
    }
    Label11->setText(QString::number(count));
    Label11->repaint();
}

} // namespace ax1
