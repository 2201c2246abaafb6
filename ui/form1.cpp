// Form1 as a window: made with its stored settings and torn down, its font and metrics, its outer
// size, and the window events bound to its handlers. Its controls are made in
// form1_controls.cpp, its commands in form1_commands.cpp, its keys in form1_keys.cpp.
#include "ui/form1.h"

#include "data/gdata1/gdata1.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>

#include <cmath>

namespace ax1 {

namespace {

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
    // The data source's libraries load while the window is made, ready for the activation's open.
    Database1.loadDriverAhead();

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
    quitControl = BitBtnQuit; // its click asks to quit also while long work runs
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

} // namespace ax1
