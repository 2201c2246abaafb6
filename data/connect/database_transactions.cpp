// TDatabase's transactions: the start with its isolation, the commit and the finding out of a
// commit whose outcome the connection's loss left unknown, the roll back. The rest of TDatabase
// is in database.cpp.
#include "data/connect/database.h"

#include "data/core/messages.h"
#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/hooks/shell_hooks.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace ax1 {

void TDatabase::startTransaction() {
    requireConnected();
    if (!sqlBased_ && transIsolation_ != TransIsolation::tiDirtyRead)
        throw EDatabaseError(componentMessage(
            name_, "The transaction isolation level must be dirty read for local databases"));
    // Dirty read asks for SQL_TXN_READ_UNCOMMITTED. The drivers answer differently: SQLite
    // offers serializable only and answers 01S02 "option value changed" (a warning, not an
    // error), so its transactions run serializable; PostgreSQL accepts the level and runs it as
    // read committed, its weakest.
    finishReading();
    waitLeft_ = std::chrono::milliseconds(saveBoundMs_);
    transactionId_.clear();
    // Off the window's thread with the begin: psqlODBC sends the level to the server at once.
    try {
        runWork(
            {messages::kBeginningTransaction, false},
            [this](WorkProgress&) {
                try {
                    connection_->setIsolation(odbcIsolation(transIsolation_));
                    connection_->beginTransaction();
                } catch (const EDBEngineError&) {
                    noteIfLost(*this);
                    throw;
                }
            },
            messages::kTransactionCancelled);
    } catch (const ECancelled&) {
        throw;
    } catch (const std::exception& e) {
        if (std::optional<ENotWritten> passing = passingFailure(*this, e)) throw *passing;
        throw;
    }
}

void TDatabase::commit() {
    requireConnected();
    finishReading();
    // What the COMMIT's answer leaves open is found out below, on the window's thread, where a
    // connect can be made again.
    std::exception_ptr failure;
    std::optional<EDBEngineError> engineFailure;
    bool sent = false;    // the COMMIT went to the engine
    bool unknown = false; // and the connection went before its answer came
    runWork(
        {messages::kCommitting, false},
        [&](WorkProgress& progress) {
            try {
                // The transaction's number first, where the server can tell later what became
                // of it: the connection may go while the COMMIT is on its way. (A transaction
                // that ran nothing has nothing to lose.)
                if (const std::string q = driver_->transactionIdQuery();
                    !q.empty() && transactionId_.empty() && connection_->ranStatements())
                    transactionId_ = odbc::queryValue(*connection_, q).value_or("");
                sent = true;
                whileBusy(*this, [this] { connection_->commit(); });
            } catch (const EOutcomeUnknown&) {
                unknown = true;
                failure = std::current_exception();
            } catch (const EDBEngineError& e) {
                if (progress.cancelled()) throw;
                failure = std::current_exception();
                engineFailure = e;
                if (!sent) noteIfLost(*this);
            } catch (const EDatabaseError&) {
                if (progress.cancelled()) throw;
                failure = std::current_exception();
            }
        },
        messages::kTransactionCancelled);
    if (!failure) return;
    const std::string id = std::exchange(transactionId_, std::string());

    // Nothing of the transaction is in the database: the changes stay for the next try, unless
    // the database refused their values (the same changes would be refused again).
    const auto notCommitted = [&](const char* why) {
        if (engineFailure && driver_->isRefusal(*engineFailure)) std::rethrow_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            if (std::optional<ENotWritten> passing = passingFailure(*this, e)) throw *passing;
            throw ENotWritten(std::string(why) + "\n" + e.what());
        }
    };
    const auto stillUnknown = [&](const std::string& transaction) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            outcomeUnknown(transaction, e);
        }
    };

    if (unknown) {
        // Whether the server committed before the connection went, its own records say.
        const std::optional<bool> committed =
            id.empty() ? std::nullopt : askCommitted(id, /*connectFirst=*/true);
        if (committed == true) return;
        if (committed == false) notCommitted(messages::kNotWrittenConnectionLost);
        stillUnknown(id);
    }
    // Lost before the COMMIT went: the server has ended the transaction.
    if (connection_->lost()) notCommitted(messages::kNotWrittenConnectionLost);
    // The COMMIT was not sent, or the database answered it with an error. The transaction may
    // still be open (the driver refused the end, a lock not granted in time): it is rolled back
    // first, so that what is read back afterwards is the table as others see it. A roll back
    // that fails leaves it open, nothing committed yet: the error stands, and the caller's roll
    // back tries again.
    if (connection_->inTransaction()) {
        try {
            runWork(
                {messages::kRollingBack, false}, [this](WorkProgress&) { rollbackNow(); },
                messages::kTransactionCancelled);
        } catch (const std::exception&) {
            std::rethrow_exception(failure);
        }
    }
    if (sent && !driver_->failedCommitIsFinal()) {
        // An embedded database may have written a commit it answered with an error (an I/O
        // error past the commit's point): the holders read their changes back.
        std::optional<bool> inTable;
        try {
            inTable = askHolders();
        } catch (const std::exception& readBack) {
            outcomeUnknown({}, readBack);
        }
        if (inTable == true) return;
    }
    notCommitted(messages::kNotWrittenCommitRefused);
}

void TDatabase::outcomeUnknown(const std::string& id, const std::exception& error) {
    pendingOutcome_ = {true, id};
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->commitOutcomeUnknown();
    std::vector<DiagRecord> records;
    if (const auto* engine = dynamic_cast<const EDBEngineError*>(&error))
        records = engine->records();
    else
        records.push_back(DiagRecord{"", 0, error.what()});
    records.insert(records.begin(), DiagRecord{"08007", 0, messages::kOutcomeUnknown});
    throw EOutcomeUnknown(odbc::engineError(SQL_ERROR, std::move(records)));
}

std::optional<bool> TDatabase::askHolders() {
    std::optional<bool> answer;
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_)) {
        const std::optional<bool> inTable = holder->appliedChangesInTable();
        if (inTable == false) return false;
        if (inTable) answer = true;
    }
    return answer;
}

std::optional<bool> TDatabase::askCommitted(const std::string& id, bool connectFirst) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(connectBoundS_);
    const auto pause = [&](std::chrono::milliseconds wait) {
        runWork(
            {messages::kFindingOutcome, false},
            [&](WorkProgress& progress) {
                const auto end = std::min(Clock::now() + wait, until);
                while (Clock::now() < end && !progress.cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stopIfCancelled(progress, messages::kTransactionCancelled);
            },
            messages::kTransactionCancelled);
    };
    try {
        // A server that restarts refuses connects for a moment: tried again until the bound.
        while (connectFirst) {
            try {
                remakeConnection();
                break;
            } catch (const ECancelled&) {
                throw;
            } catch (const EDBEngineError&) {
                if (Clock::now() >= until) return std::nullopt;
                pause(std::chrono::milliseconds(250));
            }
        }
        // The old session may still be ending the transaction: asked again until the bound.
        for (;;) {
            std::optional<std::string> status;
            runWork(
                {messages::kFindingOutcome, false},
                [&](WorkProgress&) {
                    status = odbc::queryValue(*connection_, driver_->transactionStatusQuery(id));
                },
                messages::kTransactionCancelled);
            if (status == "committed") return true;
            if (status == "aborted") return false;
            if (status != "in progress" || Clock::now() >= until) return std::nullopt;
            pause(std::chrono::milliseconds(50));
        }
    } catch (const ECancelled&) {
        return std::nullopt;
    } catch (const EDatabaseError&) {
        return std::nullopt;
    }
}

bool TDatabase::settleEarlierCommit() {
    if (!pendingOutcome_.pending) return false;
    requireConnected();
    std::optional<bool> committed;
    try {
        committed = pendingOutcome_.transactionId.empty()
                        ? askHolders().value_or(false)
                        : askCommitted(pendingOutcome_.transactionId, /*connectFirst=*/false);
    } catch (const ECancelled&) {
        throw;
    } catch (const std::exception& e) {
        outcomeUnknown(pendingOutcome_.transactionId, e);
    }
    if (!committed)
        outcomeUnknown(pendingOutcome_.transactionId,
                       EDatabaseError("The server does not say what became of the transaction"));
    pendingOutcome_ = {};
    for (DatabaseHolder* holder : std::vector<DatabaseHolder*>(holders_))
        holder->earlierCommitSettled(*committed);
    return *committed;
}

void TDatabase::rollbackNow() {
    try {
        connection_->rollback();
    } catch (const EDBEngineError& e) {
        if (!driver_->recoverRefusedRollback(*connection_, e)) throw;
    }
}

void TDatabase::rollback() {
    // A connection lost and not made again: the server has ended its transaction.
    if (reconnectPending_ && !connected()) return;
    requireConnected();
    finishReading();
    runWork(
        {messages::kRollingBack, false}, [this](WorkProgress&) { rollbackNow(); },
        messages::kTransactionCancelled);
}

} // namespace ax1
