// The progress box of long work.
#pragma once

#include <QDialog>
#include <QTimer>

#include <memory>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ax1 {

class WorkJob;

// What is done, a bar where the total is known and a count where it is not, and Cancel (also its
// close box and Esc). It closes itself when the work ends; work that may be given up (a connect)
// closes it at once on Cancel, or within a tenth of a second of a cancel from elsewhere.
class TProgressBox : public QDialog {
public:
    TProgressBox(std::shared_ptr<WorkJob> job, bool abandonable);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void requestCancel();
    // Shows the work's step and count as they are now; closes the box once the work is done.
    void refresh();

    std::shared_ptr<WorkJob> job_;
    bool abandonable_;
    bool given_up_ = false;
    QLabel* step_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer poll_;
};

} // namespace ax1
