/*
 * Polls a shared WorkJob ten times a second and turns its snapshot into a line of text and a bar.
 * Button, Esc and close box all meet in one cancel request, which either ends the box at once or
 * leaves it open until the worker reports its end.
 */
#include "app/progress_box.h"

#include "app/application.h"
#include "app/messages.h"
#include "app/work_job.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ax1 {

TProgressBox::TProgressBox(std::shared_ptr<WorkJob> job, bool abandonable)
    : job_(std::move(job)), abandonable_(abandonable) {
    setWindowTitle(boxTitle());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    step_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setMinimumWidth(320);
    cancel_ = new QPushButton(app_messages::kCancel, this);
    cancel_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    layout->addWidget(step_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
    connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
    poll_.start(100);
    refresh();
}

// While work runs, closing is only a request to cancel; the box really closes once the work has
// finished or been given up.
void TProgressBox::closeEvent(QCloseEvent* event) {
    if (job_->finished || given_up_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    requestCancel();
}

void TProgressBox::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject on Esc and so close the box over running work.
    if (event->key() == Qt::Key_Escape) {
        requestCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TProgressBox::requestCancel() {
    job_->cancel();
    cancel_->setEnabled(false);
    if (abandonable_) {
        // Set before reject(), so that closeEvent() lets the box go although the work is
        // unfinished.
        given_up_ = true;
        reject();
        return;
    }
    refresh();
}

void TProgressBox::refresh() {
    // Tested before the cancel, so work that ended in spite of one is still accepted.
    if (job_->finished) {
        accept();
        return;
    }
    // Cancelled from elsewhere (the quit's question): work that may be given up is, at once.
    if (abandonable_ && job_->cancelled()) {
        given_up_ = true;
        reject();
        return;
    }
    const WorkJob::Snapshot s = job_->snapshot();
    QString text = QString::fromStdString(s.step);
    if (job_->cancelled())
        text = app_messages::kCancelling;
    else if (s.total > 0)
        text += app_messages::kStepCount.arg(s.done).arg(s.total);
    else if (s.done > 0)
        text += app_messages::kRowsRead.arg(s.done);
    else
        text += app_messages::kStepGoingOn;
    step_->setText(text);
    if (s.total > 0) {
        // Counts are long but the bar takes int: both are capped at 1073741824, while the text
        // keeps the full numbers.
        bar_->setRange(0, static_cast<int>(std::min<long>(s.total, 1 << 30)));
        bar_->setValue(static_cast<int>(std::min<long>(s.done, 1 << 30)));
    } else {
        bar_->setRange(0, 0); // busy: no total to measure against
    }
}

} // namespace ax1
