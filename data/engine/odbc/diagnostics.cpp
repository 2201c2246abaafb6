/*
 * Turns a failed ODBC return code and the diagnostic records of its handle into one
 * EDBEngineError. check returns a passing code; for any other it has diagnostics read the records
 * and engineError join their lines, and the records travel on inside the error. isConnectionLost
 * judges such records by their SQLSTATE, not by their text.
 */
#include "data/engine/odbc/diagnostics.h"

#include "data/core/utf16.h"
#include "data/engine/odbc/fault_injection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace ax1::odbc {

bool succeeded(SQLRETURN rc, bool noDataOk) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || (noDataOk && rc == SQL_NO_DATA);
}

std::string returnCodeText(SQLRETURN rc) {
    char buf[8];
    // Narrowing to 16 bits first drops the sign extension: SQL_ERROR (-1) prints as "$FFFF", which
    // fits buf, where the full width would be cut short.
    std::snprintf(buf, sizeof buf, "$%.4X", static_cast<unsigned>(static_cast<uint16_t>(rc)));
    return buf;
}

std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE) return records;
    // Wide: a driver that converts texts to the process locale's code set would otherwise hand
    // over the server's message (which may quote a value) in that code set.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        // length leaves out the terminator, so a message of exactly 1024 units does not fit either
        // and is read again with room for 1025.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            // The text did not fit: read the same record again with room for all of it.
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        // SQL_NO_DATA past the last record ends the loop; so does a failed read, and the records
        // gathered before it are kept.
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        DiagRecord r;
        appendUtf8(r.sqlState, state, 5);
        while (!r.sqlState.empty() && r.sqlState.back() == '\0')
            r.sqlState.pop_back();
        r.native = native;
        // Bounds the count between 0 and the buffer less its terminator, whatever length the
        // driver reported.
        appendUtf8(r.text, text.data(),
                   std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                    text.size() - 1));
        records.push_back(std::move(r));
    }
    return records;
}

EDBEngineError engineError(SQLRETURN rc, std::vector<DiagRecord> records) {
    std::vector<std::string> lines;
    for (const DiagRecord& r : records) {
        // A record's text may itself hold several lines (PostgreSQL adds a detail line).
        size_t start = 0;
        while (start <= r.text.size()) {
            size_t end = r.text.find('\n', start);
            if (end == std::string::npos) end = r.text.size();
            std::string line = r.text.substr(start, end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            // Compared with the lines of earlier records too, so a text that two records repeat
            // appears once.
            if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(std::move(line));
            start = end + 1;
        }
    }
    std::string message;
    for (const std::string& line : lines) {
        if (!message.empty()) message += '\n';
        message += line;
    }
    if (message.empty()) message = "Engine error " + returnCodeText(rc);
    return EDBEngineError(std::move(message), std::move(records), rc);
}

bool isConnectionLostRecord(const DiagRecord& record) {
    // rfind from position 0 tests the prefix only: "08S01" matches, "HY008" does not.
    return record.sqlState.rfind("08", 0) == 0 || record.sqlState == "57P01";
}

bool isConnectionLost(const std::vector<DiagRecord>& records) {
    return std::any_of(records.begin(), records.end(), isConnectionLostRecord);
}

SQLRETURN check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, bool noDataOk) {
    countCheckForFaults();
    if (succeeded(rc, noDataOk)) return rc;
    // The records are read before any other call on this handle, which would discard them.
    throw engineError(rc, diagnostics(handleType, handle));
}

} // namespace ax1::odbc
