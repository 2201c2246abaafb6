// The baselines of the start benchmark: a bare Qt Widgets window of Form1's size and place, shown
// the way the program shows its window, with nothing in it. Options add one of the program's
// costs each, so that the start figure can be held against a fair floor or taken apart:
//   --captions  every caption Form1 shows (its labels', buttons' and check box's texts) as plain
//               labels at their places in Form1's font, on Form1's window colour: the fonts
//               load and the texts are laid out and drawn as in the program, with no control,
//               no data component and no database
//   --han       one label of Traditional Chinese text in the program's font (the CJK font loads)
// It links Qt alone (no layer of the program, no ODBC, SQLite or PostgreSQL library), so that it
// loads what a Qt window needs and nothing more: the floor of the program's start.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Form1's font: "MS Sans Serif" of 11 pixels, Latin from DejaVu Sans, Han from Noto Sans CJK TC.
QFont programFont() {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

struct Caption {
    const char* text;             // UTF-8
    int left, top, width, height; // Form1's design metrics (a text height of 13 pixels)
    Qt::Alignment align;
};

// Form1's captions in its own order: the labels (left, top), the buttons (centred in the
// button), the check box's text (after its box, centred in height).
constexpr Qt::Alignment kLabel = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment kButton = Qt::AlignCenter;
constexpr Qt::Alignment kCheck = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kCheckIndicator = 19; // the box and the gap before the text (Fusion)
const Caption kCaptions[] = {
    {"REC_NO", 28, 8, 44, 13, kLabel},
    {"ORDER_NO", 28, 52, 61, 13, kLabel},
    {"GRADE", 28, 96, 38, 13, kLabel},
    {"BATCH", 28, 140, 36, 13, kLabel},
    {"VOLUME", 28, 184, 45, 13, kLabel},
    {"DATE_1", 188, 8, 41, 13, kLabel},
    {"DATE_2", 188, 52, 41, 13, kLabel},
    {"DATE_3", 188, 96, 41, 13, kLabel},
    {"DATE_4", 188, 140, 41, 13, kLabel},
    {"SCRIP", 188, 208, 32, 13, kLabel},
    {"Label12", 56, 332, 38, 13, kLabel},
    {"新增", 572, 32, 70, 28, kButton},
    {"修改", 572, 63, 70, 28, kButton},
    {"刪除", 572, 94, 70, 28, kButton},
    {"確定", 572, 125, 70, 28, kButton},
    {"取消", 572, 156, 70, 28, kButton},
    {"離開", 572, 188, 70, 28, kButton},
    {"Next", 492, 60, 69, 21, kButton},
    {"Prior", 492, 88, 75, 25, kButton},
    {"ISCHANGE", 188 + kCheckIndicator, 184, 97 - kCheckIndicator, 17, kCheck},
};

void addCaptions(QWidget& window) {
    window.setFont(programFont());
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    const int textHeight = QFontMetrics(window.font()).height();
    const auto scaled = [textHeight](int designPixels) {
        return static_cast<int>(std::lround(static_cast<double>(designPixels) * textHeight / 13));
    };
    for (const Caption& c : kCaptions) {
        auto* label = new QLabel(QString::fromUtf8(c.text), &window);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(c.align);
        int width = scaled(c.width);
        if (c.align == kLabel)
            width = std::max(width, label->fontMetrics().horizontalAdvance(label->text()));
        label->setGeometry(scaled(c.left), scaled(c.top), width, scaled(c.height));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool captions = false, han = false;
    for (int i = 1; i < argc; ++i) {
        captions = captions || std::strcmp(argv[i], "--captions") == 0;
        han = han || std::strcmp(argv[i], "--han") == 0;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    window.move(199, 159);
    window.resize(758, 568);
    if (captions) addCaptions(window);
    std::unique_ptr<QLabel> label;
    if (han) {
        window.setFont(programFont());
        label = std::make_unique<QLabel>(QStringLiteral("新增 修改 刪除 確定 取消 離開"), &window);
        label->move(20, 20);
    }
    window.show();
    window.activateWindow();
    return app.exec();
}
