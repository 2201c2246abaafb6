/*
 * Fixes the label's look once and measures the caption only in place(), so a later caption, font
 * or AutoSize change needs another call.
 */
#include "ui/controls/label.h"

#include <QFontMetrics>

#include <algorithm>

namespace ax1 {

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
}

void TLabel::setAutoSize(bool on) {
    autoSize_ = on;
}

void TLabel::place(int left, int top, int width, int height) {
    // A caption 55 wide turns a width of 40 into 55 but leaves 90.
    if (autoSize_) width = std::max(width, fontMetrics().horizontalAdvance(text()));
    setGeometry(left, top, width, height);
}

} // namespace ax1
