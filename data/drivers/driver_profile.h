// What the program knows of an ODBC driver, in one place per driver: how it reads the pairs of a
// connection string and what the program adds to them, how long a connect waits, how texts go to
// and come from it, how a step waits for another connection's lock, what a refused roll back
// means, what the save's check must do to lock and to read whole what it compares, and the
// settings of a read through its database's own library. The connection, the row set and the
// save ask the profile of the driver the data source names; none of them tests a driver's name.
//
// The profiles: sqliteodbc's (sqliteodbc.h), psqlODBC's (psqlodbc.h), and the standard one for
// any other driver (standard.h), which follows the ODBC rules alone. Private to the data layer.
#pragma once

#include "data/connect/param.h"
#include "data/core/errors.h"
#include "data/engine/native/native_settings.h"
#include "data/values/stored_forms.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ax1 {
class WorkProgress;
namespace odbc {
class Connection;
}
} // namespace ax1

namespace ax1::drivers {

class DriverProfile {
public:
    virtual ~DriverProfile() = default;

    // ---- The connection string (see dsnConnectionString, connect/connection_string.h)

    // One pair as the driver's parser reads it: `value` is what the driver is to get (empty: the
    // data source's value is removed), `shown` what is written for it (the value, or a password
    // masked). Throws EDatabaseError, naming the key but not the value, when the driver cannot be
    // given the value in a connection string.
    virtual std::string pair(const std::string& key, const std::string& value,
                             const std::string& shown) const = 0;
    // Whether the driver takes an empty pair as the removal of the data source's value (else a
    // value the Params overlay removes cannot be taken away from it).
    virtual bool readsRemovals() const { return true; }
    // Whether a key switches a driver's log: sqliteodbc's Tracefile, psqlODBC's CommLog and
    // Debug, whatever the driver. Unless the logs are asked for, no value of the data source's or
    // of the overlay's goes for them; the profile's own switches (addOwnPairs) stand.
    virtual bool isLogSwitch(const std::string& key) const;
    // Adds the driver's own pairs to `pairs` (the values the overlay replaced, added and
    // removed, in that order) where the driver reads them: `dataSource` are the stored
    // parameters, `params` those the connection is made from (connectParams); `driverLogs` true
    // when the environment asks for the drivers' logs.
    virtual void addOwnPairs(std::vector<std::string>& pairs, const std::vector<Param>& dataSource,
                             const std::vector<Param>& params, bool driverLogs) const;

    // ---- The connect and the session

    // The seconds the program lets a connect wait for the server (SQL_ATTR_LOGIN_TIMEOUT), 0 for
    // none: 15 unless the data source sets a wait of its own.
    virtual unsigned loginTimeout(const std::vector<Param>& dataSource) const;
    // The seconds a connect takes at most, whichever way the wait is bounded: the login
    // timeout, or the driver's own setting where the data source has one (15 when neither
    // says).
    virtual unsigned connectBound(const std::vector<Param>& dataSource) const;
    // Whose text forms the driver gives (stored_forms.h).
    virtual TextForms textForms() const { return TextForms::Standard; }
    // True when texts go to and come from the driver as the UTF-8 bytes it stores; false when they
    // go as wide characters wherever the driver has them (so that none goes through the code set
    // of the process locale).
    virtual bool narrowTexts() const { return false; }
    // Prepares a session just connected (the bound on lock waits); returns that bound in
    // milliseconds, 0 when the driver has none the program knows of. Throws EDBEngineError.
    virtual unsigned prepareSession(odbc::Connection& connection) const;
    // Whether the connection goes to a server, which can be lost and connected to again.
    virtual bool hasServer() const { return true; }
    // Whether SQLCancel stops a fetch that waits for the engine (a server's answer can take long).
    virtual bool cancelStopsFetch() const { return true; }

    // ---- Other connections' locks and the end of a transaction

    // How long (ms) a step that meets another connection's lock is tried again (runPastLocks); 0
    // where the driver waits for locks itself.
    virtual unsigned busyBoundMs(const std::vector<Param>& dataSource) const;
    // True when the error says another connection holds a lock the step needs.
    virtual bool isBusy(const EDBEngineError& error) const;
    // Runs `step` until it gets through the locks of other connections: tried again after each
    // error isBusy tells, until `boundMs` has passed or `progress` (when there is one) is
    // cancelled; any other error at once. Throws the step's last error.
    void runPastLocks(unsigned boundMs, const WorkProgress* progress,
                      const std::function<void()>& step) const;
    // After the driver refused to roll back with `error`: true when that means the transaction
    // had already been rolled back, and the connection has been brought back into step with the
    // driver (its transaction ended); false when the refusal stands. Throws EDBEngineError.
    virtual bool recoverRefusedRollback(odbc::Connection& connection,
                                        const EDBEngineError& error) const;
    // True when the error says that a lock another connection holds was not granted within the
    // bound (or that two transactions waited for each other, one of them given up): a try a
    // moment later can go through.
    virtual bool isLockBound(const EDBEngineError& error) const;
    // True when the error is a rule of the database refusing the values (a constraint, a type):
    // the same changes would be refused again.
    virtual bool isRefusal(const EDBEngineError& error) const;

    // ---- One bound for all the waits of a save

    // The session's own bound on a statement's time, as boundLaterLocks takes it back; empty
    // where the driver has none (read before boundNextStatement changes it).
    virtual std::string sessionStatementBound(odbc::Connection& connection) const;
    // Bounds the next statements of the open transaction to `leftMs` each, all their waits for
    // other connections' locks together and their work: the statements that wait (the save's
    // check, which locks the rows), one at a time with what is left. Nothing where the driver
    // has no such bound (runPastLocks bounds its waits).
    virtual void boundNextStatement(odbc::Connection& connection, unsigned leftMs) const;
    // After the statements boundNextStatement bounded: each later one may wait for a lock at
    // most `leftMs` (they find their rows locked already), and runs as long as the session's
    // own bound `sessionBound` lets it.
    virtual void boundLaterLocks(odbc::Connection& connection, unsigned leftMs,
                                 const std::string& sessionBound) const;

    // ---- What became of a commit whose answer never came

    // A question whose answer (a text) names the open transaction to the server later on,
    // empty where the server cannot be asked what became of a transaction.
    virtual std::string transactionIdQuery() const { return {}; }
    // The question of what became of the transaction `id`: its answer is "committed",
    // "aborted" or "in progress"; null when the server no longer knows.
    virtual std::string transactionStatusQuery(const std::string& id) const;
    // True when an error the driver answers a COMMIT with means the database did not commit
    // (a server that answers has ended the transaction one way or the other); false when the
    // changes may be in the database all the same (an embedded database's I/O error).
    virtual bool failedCommitIsFinal() const { return false; }

    // ---- The save's check (save/conflict_check.h)

    // A statement that takes the write lock for the transaction before the check reads, so that
    // no other connection can change a row until the commit; empty when the check's own reading
    // locks the rows (rowLockClause).
    virtual std::string writeLockStatement(const std::string& table,
                                           const std::string& keyField) const;
    // What follows the check's SELECT to lock the rows it reads; empty when nothing does.
    virtual std::string rowLockClause() const { return {}; }
    // An expression of what the table holds of `column` (read by a field of kind `kind`), read
    // as a text beside the column itself, where the driver's text of a value may not be the value
    // whole (stored_forms.h); empty where the driver gives every value of the column whole.
    virtual std::string storedFormOf(const std::string& /*column*/, FieldKind /*kind*/) const {
        return {};
    }
    // The value the table holds, from the text `form` of storedFormOf (nullptr for null) and the
    // value `given` the driver gave for the column; std::nullopt where that is `given` itself.
    virtual std::optional<Value> storedValueOf(FieldKind /*kind*/, const Value& /*given*/,
                                               const std::string* /*form*/) const {
        return std::nullopt;
    }
    // The values the driver gives as the text `given` (a value it kept as Unknown): those a key
    // read so is looked up by. The text itself unless the driver gives others alike.
    virtual std::vector<Value> valuesGivenAs(const std::string& given) const {
        return {StoredValue{StoredValue::Storage::Text, given}};
    }

    // ---- The order of the rows (rowset/key_order.h)

    // A query whose rows name the columns of the primary key of `table` (in `schema`; empty: the
    // table the connection finds by that name), one a row in key order; empty where the catalog
    // function (SQLPrimaryKeys) serves. The names are plain identifiers (letters, digits, "_",
    // "$").
    virtual std::string primaryKeyQuery(const std::string& /*schema*/,
                                        const std::string& /*table*/) const {
        return {};
    }

    // ---- The read through the database's own library (engine/native/)

    // The settings of that read for a connection made with `connectionString` to the data source
    // of stored parameters `dataSource`, whose driver's library is `library` (a file name); or
    // std::nullopt when the driver has no such read, or a setting has an effect it does not
    // reproduce.
    virtual std::optional<native::Settings>
    nativeSettings(const std::string& library, const std::string& connectionString,
                   const std::vector<Param>& dataSource) const;

    // ---- Errors

    // True when the record says that the table a statement names is missing.
    virtual bool namesMissingTable(const DiagRecord& record) const;
    // What the refusal of a result column of ODBC type `sqlType` for a field of kind `kind` adds
    // to its message ("Type mismatch for field ..."): the data source's setting that makes the
    // driver report a type the field takes; empty when there is none.
    virtual std::string typeMismatchHint(FieldKind /*kind*/, int /*sqlType*/) const { return {}; }

protected:
    DriverProfile() = default;
    // The refusal of a value the driver `driver` cannot be given in a connection string, naming
    // the key and why, never the value.
    static EDatabaseError refusal(const std::string& key, const char* driver, const char* why);
};

// The driver a data source's Driver entry names (a driver registered in odbcinst.ini, or a
// library path): its profile, from the file name of its library or else of the entry, and that
// library's file name ("libsqlite3odbc.so"; empty when the entry names none that is registered).
// A data source without a Driver entry has the standard profile.
struct DataSourceDriver {
    const DriverProfile* profile = nullptr;
    std::string library;
};
DataSourceDriver driverOf(const std::vector<Param>& dataSource);
const DriverProfile& profileOf(const std::vector<Param>& dataSource);

// True when any driver's profile reads the record as a missing table (the native read's errors
// look like its driver's).
bool namesMissingTable(const DiagRecord& record);

// A number of a setting: the decimal digits it starts with, or std::nullopt when it starts with
// none (or they do not fit).
std::optional<unsigned> leadingNumber(const std::string& text);

} // namespace ax1::drivers
