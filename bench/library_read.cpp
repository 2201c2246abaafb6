/*
 * Runs one fixed query through SQLite or libpq and folds the first byte and length of each
 * non-null value into the caller's running sum. Both readers open, check, walk the rows and throw
 * on an error. Their handles sit in unique_ptrs, so a throw releases them too, a statement or
 * result before its connection because it is declared later.
 */
#include "library_read.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace ax1::bench {

namespace {

const char* const kQuery = "SELECT * FROM G_DATA1";

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
struct PgFinish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgClear {
    void operator()(PGresult* r) const { PQclear(r); }
};

} // namespace

long sqliteReadAll(const std::string& file, uint64_t& sum) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the check, since a failed open usually still hands back a handle that must be
    // closed.
    const std::unique_ptr<sqlite3, SqliteClose> db(raw);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    sqlite3_stmt* rawStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), kQuery, -1, &rawStmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    const std::unique_ptr<sqlite3_stmt, SqliteFinalize> stmt(rawStmt);
    const int n = sqlite3_column_count(stmt.get());
    long rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            const unsigned char* t = sqlite3_column_text(stmt.get(), i);
            // SQL NULL comes back as a null pointer and adds nothing; "AB" adds 65 + 2 = 67, an
            // empty text 0.
            if (t != nullptr)
                sum += t[0] + static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), i));
        }
        ++rows;
    }
    // The loop also ends on an error, so only SQLITE_DONE means that all rows were read.
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
    return rows;
}

long libpqReadAll(const std::string& conninfo, bool singleRow, uint64_t& sum) {
    const std::unique_ptr<PGconn, PgFinish> conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    if (!PQsendQuery(conn.get(), kQuery)) throw std::runtime_error(PQerrorMessage(conn.get()));
    // libpq accepts this only right after the send, before the first PQgetResult.
    if (singleRow && !PQsetSingleRowMode(conn.get()))
        throw std::runtime_error("no single-row mode");
    long rows = 0;
    // Runs until null. In single-row mode a last result of no rows follows the row results and
    // leaves the count unchanged.
    while (PGresult* raw = PQgetResult(conn.get())) {
        const std::unique_ptr<PGresult, PgClear> r(raw);
        const ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE)
            throw std::runtime_error(PQresultErrorMessage(r.get()));
        const int nr = PQntuples(r.get()), nf = PQnfields(r.get());
        for (int row = 0; row < nr; ++row, ++rows)
            for (int f = 0; f < nf; ++f)
                if (!PQgetisnull(r.get(), row, f))
                    sum += static_cast<unsigned char>(PQgetvalue(r.get(), row, f)[0]) +
                           static_cast<uint64_t>(PQgetlength(r.get(), row, f));
    }
    return rows;
}

} // namespace ax1::bench
