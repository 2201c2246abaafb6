// The baseline of the start benchmark: a bare Qt Widgets window of Form1's size, shown the way
// the program shows its window, with nothing in it. Two options add one of the program's costs
// each, so that the start figure can be taken apart:
//   --han   a label of Traditional Chinese text in the program's font (the CJK font loads)
//   --open  opens Query1 on the data source "AX1" before the window shows (the engine, the
//           connection and the rows read; nothing of it is drawn, so no font loads for it)
#include "data/database.h"
#include "data/fields.h"
#include "data/gdata1.h"
#include "data/query.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool han = false, open = false;
    for (int i = 1; i < argc; ++i) {
        han = han || std::strcmp(argv[i], "--han") == 0;
        open = open || std::strcmp(argv[i], "--open") == 0;
    }
    QWidget window;
    window.resize(758, 568);
    std::unique_ptr<QLabel> label;
    if (han) {
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(12);
        window.setFont(font);
        label = std::make_unique<QLabel>(QStringLiteral("新增 修改 刪除 確定 取消 離開"), &window);
        label->move(20, 20);
    }
    std::unique_ptr<ax1::TDatabase> database;
    std::unique_ptr<ax1::TQuery> query;
    if (open) {
        database = std::make_unique<ax1::TDatabase>();
        query = std::make_unique<ax1::TQuery>();
        for (auto& field : ax1::makeGData1Fields("Query1"))
            query->addField(std::move(field));
        query->sql().add("SELECT * FROM G_DATA1");
        query->open();
        if (query->recordCount() <= 0) return 1;
    }
    window.show();
    window.activateWindow();
    return app.exec();
}
