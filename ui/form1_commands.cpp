// The commands of Form1: the activation, the buttons, leaving the window, and the count shown
// where the mouse moves.
#include "ui/form1.h"

#include "app/busy_pointer.h"
#include "app/msgbox.h"
#include "app/work_runner.h"
#include "data/core/errors.h"
#include "data/gdata1/gdata1.h"
#include "data/hooks/shell_hooks.h"
#include "data/values/local_clock.h"
#include "ui/conflict_box.h"
#include "ui/messages.h"

#include <QCloseEvent>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace ax1 {

namespace {

// How a save that did not go through ended, where it is no reason that passes.
enum class SaveEnd { failed, cancelled, conflict };

SaveEnd endOf(const std::exception_ptr& error, std::vector<RowConflict>& conflicts) {
    try {
        std::rethrow_exception(error);
    } catch (const ECancelled&) {
        return SaveEnd::cancelled;
    } catch (const ESaveConflict& e) {
        conflicts = e.rows();
        return SaveEnd::conflict;
    } catch (...) {
        return SaveEnd::failed;
    }
}

// A transaction step the engine refused: its text is reported at once, as a statement's refusal
// is during the apply, so that the save's message follows its reason.
void reportingRefusal(const std::function<void()>& step) {
    try {
        step();
    } catch (const ECancelled&) {
        throw;
    } catch (const EOutcomeUnknown&) {
        throw; // not a refusal: told on its own
    } catch (const EDBEngineError& refusal) {
        if (!quitRequested()) reportApplicationError(refusal);
        throw;
    }
}

} // namespace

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
    if (!askYesNo(ui_messages::kDeleteRow, true)) return;
    // The row leaves the rows walked; a row read from the database gets a ukDelete change that
    // the next save applies, an appended one simply goes.
    Query1.deleteRecord();
}

void TForm1::BitBtnYesClick(QObject* /*Sender*/) {
    // The database transaction is committed before the change cache: until the database holds
    // the changes, the cache is the only copy of them. The engine's work runs off the window's
    // thread, each step with its progress and Cancel. What the table holds decides what the
    // operator is told:
    // - rows another user changed or removed: rolled back, every change kept; the conflict box
    //   asks, row by row, what becomes of them, and the next click saves what is left;
    // - a cancel: rolled back, every change kept as it was before 確定 (an edit is being edited
    //   again), the message says it was cancelled;
    // - a refusal that would come again (a constraint, a statement's error, which the apply has
    //   reported already): rolled back, the cache discarded, the failure message;
    // - nothing written for a reason that passes (the connection lost, a lock not released in
    //   time, a commit the database did not take): rolled back, every change kept, the reason
    //   shown; the next click tries again;
    // - a commit whose outcome the data layer could not find out (the server unreachable): the
    //   changes kept and marked, the reason shown; the next click finds out first.
    std::optional<SaveEnd> end;
    std::vector<RowConflict> conflicts;
    bool earlierWritten = false;
    QString kept; // why the save went no further with its changes kept
    {
        const BusyPointer busy; // a save of many rows takes a while
        // A connection the server dropped (a restart while the program sat idle) is made again
        // first. When the server cannot be reached, that error is reported and the save ends
        // there: nothing was begun, and the pending changes stay for the next try.
        Database1.reconnectIfLost();
        try {
            // A commit left unknown by the last click: its changes, if committed, are taken as
            // saved before anything is written again.
            earlierWritten = Database1.settleEarlierCommit();
            reportingRefusal([this] { Database1.startTransaction(); });
            Query1.applyUpdates();
            reportingRefusal([this] { Database1.commit(); });
        } catch (const EOutcomeUnknown& e) {
            Database1.rollback();
            kept = QString::fromUtf8(e.what());
        } catch (const ENotWritten& e) {
            Database1.rollback();
            kept = QString::fromUtf8(e.what());
        } catch (...) {
            end = endOf(std::current_exception(), conflicts);
            // An error of the roll back or of the discard escapes to the error report instead
            // of the message: the save's outcome is then unknown, not merely failed.
            Database1.rollback();
            if (end == SaveEnd::failed)
                Query1.cancelUpdates();
            else if (end == SaveEnd::cancelled)
                Query1.keepUpdates();
        }
    }
    // Quitting while the save ran: the program ends without a message.
    if (earlierWritten && !quitRequested()) showMessage(ui_messages::kEarlierSaveWritten);
    if (!kept.isEmpty()) {
        if (!quitRequested()) showMessage(kept);
        return;
    }
    if (!end) {
        // The changes are saved. Emptying the cache can still fail; that goes to the error
        // report and must not discard or call the save failed.
        Query1.commitUpdates();
        return;
    }
    if (quitRequested()) return;
    if (end == SaveEnd::conflict) {
        // The rows stay as posted; each choice is applied to the cache, and a row whose change
        // is dropped shows what is stored now. The next 確定 saves what is left.
        const std::vector<ConflictChoice> choices =
            askConflictChoices(Query1.fields(), *Query1ORDER_NO, conflicts);
        Query1.resolveConflicts(conflicts, choices);
        return;
    }
    showMessage(end == SaveEnd::cancelled ? ui_messages::kSaveCancelled : ui_messages::kSaveFailed);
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
    // Yes the connection closes when the window is released at shutdown. A quit asked for while
    // long work ran has been answered already.
    if (!quitRequested() && !mayLeave()) {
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
    return askYesNo(ui_messages::kLeaveUnsaved, /*defaultNo=*/true);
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
