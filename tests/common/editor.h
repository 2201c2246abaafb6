// The record editor's components without the window, and its save made as the window's "確定"
// makes it (TForm1::BitBtnYesClick): for the data layer's tests and for the operators of the load
// test, each a process of its own.
#pragma once

#include "data/connect/database.h"
#include "data/core/errors.h"
#include "data/gdata1/gdata1.h"
#include "data/rowset/query.h"
#include "data/save/updatesql.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ax1::test {

// What a save told its operator.
enum class Outcome {
    Saved,      // nothing shown: written
    Refused,    // the failure message: rolled back, the changes discarded
    NotWritten, // the reason shown: nothing written, the changes kept
    Unknown,    // the outcome could not be found out: the changes kept, marked
    Cancelled,  // cancelled by the operator: nothing written, the changes kept as before
    Conflict,   // rows another user changed: nothing written, the changes kept (`conflicts`)
};

inline const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Saved:
        return "saved";
    case Outcome::Refused:
        return "refused";
    case Outcome::NotWritten:
        return "not written";
    case Outcome::Unknown:
        return "unknown";
    case Outcome::Cancelled:
        return "cancelled";
    case Outcome::Conflict:
        return "conflict";
    }
    return "?";
}

struct Editor {
    TDatabase database;
    TQuery query;
    TUpdateSQL update;
    std::string message;                // of the last save that was not saved
    bool earlierWritten = false;        // the last save found an earlier one written
    std::vector<RowConflict> conflicts; // of the last save that met another user's changes

    Editor() { assembleGData1(query, update); }

    void goTo(const std::string& orderNo) {
        for (int i = 0; i < query.recordCount(); ++i)
            query.prior();
        for (int i = 0; i < query.recordCount(); ++i, query.next())
            if (query.findField("ORDER_NO")->asString() == orderNo) return;
        throw std::runtime_error("no row " + orderNo);
    }
    void set(const std::string& orderNo, const char* field, const std::string& text) {
        goTo(orderNo);
        query.edit();
        query.findField(field)->setText(text);
        query.post();
    }
    std::string get(const std::string& orderNo, const char* field) {
        goTo(orderNo);
        return query.findField(field)->asString();
    }
    TField& field(const char* name) { return *query.findField(name); }
    std::string text(const char* name) { return field(name).asString(); }
    void append(const std::string& orderNo) {
        query.append();
        field("ORDER_NO").setText(orderNo);
        field("GRADE").setText("new");
        query.post();
    }
    void remove(const std::string& orderNo) {
        goTo(orderNo);
        query.deleteRecord();
    }
    // Every conflict of the last save given the same choice, as the conflict box hands them on.
    void resolve(ConflictChoice choice) {
        query.resolveConflicts(conflicts, std::vector<ConflictChoice>(conflicts.size(), choice));
    }

    // The save: an unreachable server throws from reconnectIfLost, as in the window (where the
    // error report shows it). A refusal's error is left to the error report hook.
    Outcome save() {
        message.clear();
        earlierWritten = false;
        conflicts.clear();
        database.reconnectIfLost();
        try {
            earlierWritten = database.settleEarlierCommit();
            database.startTransaction();
            query.applyUpdates();
            database.commit();
        } catch (const EOutcomeUnknown& e) {
            database.rollback();
            message = e.what();
            return Outcome::Unknown;
        } catch (const ENotWritten& e) {
            database.rollback();
            message = e.what();
            return Outcome::NotWritten;
        } catch (const ECancelled& e) {
            database.rollback();
            query.keepUpdates();
            message = e.what();
            return Outcome::Cancelled;
        } catch (const ESaveConflict& e) {
            database.rollback();
            message = e.what();
            conflicts = e.rows();
            return Outcome::Conflict;
        } catch (const std::exception& e) {
            message = e.what();
            database.rollback();
            query.cancelUpdates();
            return Outcome::Refused;
        }
        query.commitUpdates();
        return Outcome::Saved;
    }
};

} // namespace ax1::test
