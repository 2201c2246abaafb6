// The controls of Form1 as stored: their names, captions, places, fields, focus controls and tab
// order, on the scrolling client area.
#include "ui/form1.h"

#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include <iterator>

namespace ax1 {

namespace {

// The controls' places at the design metrics: left, top, width, height.
struct Place {
    // All four are design pixels, unscaled. The helpers of createControls() pass each value
    // through scaled() exactly once, so an entry must not be scaled beforehand.
    int left, top, width, height;
};

} // namespace

// Has to run before any handler: BitBtnAppendClick focuses DBEdit2, FormMouseMove writes Label11
// and somethingUnsaved() searches contents_, all without a null check. textHeight_ must already
// hold its final value, because every place is scaled here once and stays fixed.
void TForm1::createControls() {
    // AutoScroll: the client area scrolls over the area the controls cover.
    scrollBox_ = new QScrollArea(this);
    // A scroll area accepts focus by default and would otherwise be an extra tab stop beside the
    // controls.
    scrollBox_->setFocusPolicy(Qt::NoFocus);
    scrollBox_->setFrameShape(QFrame::NoFrame);
    // The scroll area must leave the size of contents_ alone; a viewport smaller than that size
    // then gets scroll bars.
    scrollBox_->setWidgetResizable(false);
    scrollBox_->setBackgroundRole(QPalette::Window);
    scrollBox_->viewport()->setBackgroundRole(QPalette::Window);
    // Tracking is set per widget and is off by default, so each layer up to the window turns it
    // on. Without it moves arrive only while a button is held, and the count in Label11 would not
    // follow a plain move.
    scrollBox_->setMouseTracking(true);
    scrollBox_->viewport()->setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scrollBox_);

    contents_ = new QWidget;
    contents_->setObjectName(QStringLiteral("Contents"));
    contents_->setMouseTracking(true);
    // The extent of the controls: the right edge of the button column is 572 + 70 = 642, the
    // bottom of Label12 is 332 + 13 = 345. A control placed beyond it is cut off until these
    // numbers grow too.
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
    // The field is bound by name, so a misspelt one still compiles. The parent matters:
    // somethingUnsaved() finds the edits as children of contents_, so a new edit made here is
    // covered there, while another kind of bound control must be added to it by name.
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
    // The text changes at run time, so the label keeps a fixed box instead of following its text.
    Label11->setAutoSize(false);
    place(Label11, {24, 276, 85, 13});
    Label12 = label("Label12", QStringLiteral("Label12"), {56, 332, 38, 13});

    BitBtnAppend = button("BitBtnAppend", QStringLiteral("新增"), {572, 32, 70, 28});
    BitBtnModify = button("BitBtnModify", QStringLiteral("修改"), {572, 63, 70, 28});
    BitBtnDelete = button("BitBtnDelete", QStringLiteral("刪除"), {572, 94, 70, 28});
    // kConflictIntro tells the operator to press the button with this caption, so the two texts
    // must change together.
    BitBtnYes = button("BitBtnYes", QStringLiteral("確定"), {572, 125, 70, 28});
    BitBtnCancel = button("BitBtnCancel", QStringLiteral("取消"), {572, 156, 70, 28});
    BitBtnQuit = button("BitBtnQuit", QStringLiteral("離開"), {572, 188, 70, 28});
    bitbtnNext = button("bitbtnNext", QStringLiteral("Next"), {492, 60, 69, 21});
    BitBtnprior = button("BitBtnprior", QStringLiteral("Prior"), {492, 88, 75, 25});

    DBEdit1 = edit("DBEdit1", "REC_NO", {28, 24, 134, 21});
    DBEdit2 = edit("DBEdit2", "ORDER_NO", {28, 68, 134, 21});
    // Append and Modify both put the focus here; Append gives REC_NO, the field before it, no
    // value.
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
    // Starts at 1 because each step links a control to the one before it: 19 entries give 18
    // links, from BitBtnAppend to BitBtnModify up to DBCheckBox1 to DBMemo1. Qt links only widgets
    // of the same window, which holds here since all are children of contents_.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // contents_ was made without a parent; from here the scroll area owns it, and the controls go
    // with it.
    scrollBox_->setWidget(contents_);
}

} // namespace ax1
