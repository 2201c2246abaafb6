// The engine connection under a TDatabase and how its driver exchanges values, for the data
// layer's own sources (the row set and the statement queries run their statements on it).
// Private to the data layer.
#pragma once

#include "data/connect/database.h"
#include "data/engine/odbc/odbc.h"
#include "data/values/stored_forms.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ax1 {

odbc::Connection& engineConnection(TDatabase& database);

// How the connected driver exchanges values: whose text forms it gives (stored_forms.h), and
// whether texts go as wide characters (SQL_C_WCHAR) or as UTF-8 bytes (SQL_C_CHAR).
struct EngineTexts {
    TextForms forms = TextForms::Standard;
    bool wide = true;
};
EngineTexts engineTexts(const TDatabase& database);
// The ODBC isolation level a TDatabase asks for with `level`.
SQLUINTEGER odbcIsolation(TransIsolation level);

// What is known of the connected driver (data/drivers/): the standard profile before the first
// connect.
const drivers::DriverProfile& driverProfile(const TDatabase& database);

// Runs a step that may have to wait for another connection's lock (SQLite: another connection
// writing, or holding the database): tried again, after each short wait of the driver, until it
// gets through, the bound of the data source passes, or the operator cancels the work it belongs
// to (see the driver's profile, runPastLocks). A driver that waits for locks itself, and any
// other error, runs it once.
// Inside a transaction, every such wait shares the transaction's one bound: what is left of
// it (saveWaitLeftMs) is given to the step, and the time the step took is spent
// (spendSaveWait).
void whileBusy(TDatabase& database, const std::function<void()>& step);

// What is left of the one bound of the open transaction's lock waits (see
// TDatabase::startTransaction); std::nullopt when the driver's own bound is the only one.
std::optional<unsigned> saveWaitLeftMs(const TDatabase& database);
void spendSaveWait(TDatabase& database, std::chrono::steady_clock::duration waited);

// After an engine error inside work: where the connection goes to a server, finds out whether it
// still answers, so that a connection the driver lost without saying so counts as lost.
void noteIfLost(TDatabase& database) noexcept;

// The error of a save's step as ENotWritten when its reason passes (the connection lost, a
// lock not granted within the bound): nothing was written, and the next try can go through.
// std::nullopt for any other error (a cancel included).
std::optional<ENotWritten> passingFailure(const TDatabase& database, const std::exception& error);

// The settings of a read through the database's own library (native_read.h), when the connected
// data source has one; null otherwise.
std::shared_ptr<const native::Settings> nativeSettings(const TDatabase& database);

// The native read's connection made while the database connected, once; null when there is none
// (the read then makes its own).
std::shared_ptr<native::ConnectingReader> takeEarlyReader(TDatabase& database);

} // namespace ax1
