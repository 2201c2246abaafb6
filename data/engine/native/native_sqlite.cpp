// The native read of SQLite: the library's own statement, each value whole in its storage class
// (sqliteValue: a REAL's double, a text with its NUL bytes, a blob's bytes), where the SQLite ODBC
// driver (sqliteodbc 0.9998) gives 15 digits, a text up to its first NUL and a blob as the text of
// its literal; the columns described from their declared types as the driver describes them.
#include "data/engine/native/native_engines.h"
#include "data/engine/native/sqlite_api.h"

#include "data/core/text.h"
#include "data/engine/odbc/value_types_odbc.h"
#include "data/values/stored_forms.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace ax1::native {

namespace {

// The owners of the library's handles, with the library they came from.
struct CloseDatabase {
    const SqliteApi* lib = nullptr;
    void operator()(sqlite3* db) const noexcept { lib->sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    const SqliteApi* lib = nullptr;
    void operator()(sqlite3_stmt* stmt) const noexcept { lib->sqlite3_finalize(stmt); }
};

// The SQL type the driver gives a declared type (its mapsqltype, for the narrow build shipped,
// ODBC 3 types).
SQLSMALLINT sqlTypeOfDeclared(std::string p, bool bigInt) {
    for (char& c : p)
        c = lowerAscii(c);
    auto starts = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };
    SQLSMALLINT t = SQL_VARCHAR;
    if (starts("inter"))
        t = SQL_VARCHAR;
    else if (starts("int") || starts("mediumint"))
        t = SQL_INTEGER;
    else if (starts("numeric") || starts("float") || starts("double") || starts("real"))
        t = SQL_DOUBLE;
    else if (starts("tinyint"))
        t = SQL_TINYINT;
    else if (starts("smallint"))
        t = SQL_SMALLINT;
    else if (starts("timestamp") || starts("datetime"))
        t = SQL_TYPE_TIMESTAMP;
    else if (starts("time"))
        t = SQL_TYPE_TIME;
    else if (starts("date"))
        t = SQL_TYPE_DATE;
    else if (starts("text") || starts("memo") || starts("longvarchar"))
        t = SQL_LONGVARCHAR;
    else if (starts("bool") || starts("bit"))
        t = SQL_BIT;
    else if (starts("bigint"))
        t = SQL_BIGINT;
    else if (starts("blob"))
        t = SQL_BINARY;
    else if (starts("varbinary"))
        t = SQL_VARBINARY;
    else if (starts("longvarbinary"))
        t = SQL_LONGVARBINARY;
    if (bigInt && t == SQL_INTEGER) t = SQL_BIGINT;
    return t;
}

// The column size the driver gives a declared type of that SQL type (its getmd, with the
// declared "(n)" or "(n,m)"), and the types it then widens.
odbc::Statement::Column describeDeclared(std::string name, const char* declared, bool bigInt) {
    odbc::Statement::Column c;
    c.name = std::move(name);
    c.type = sqlTypeOfDeclared(declared, bigInt);
    int m = 0;
    switch (c.type) {
    case SQL_INTEGER:
        m = 10;
        break;
    case SQL_TINYINT:
        m = 4;
        break;
    case SQL_SMALLINT:
        m = 6;
        break;
    case SQL_DOUBLE:
        m = 54;
        break;
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
        m = 255;
        break;
    case SQL_TYPE_DATE:
        m = 10;
        break;
    case SQL_TYPE_TIME:
        m = 8;
        break;
    case SQL_TYPE_TIMESTAMP:
        m = 32;
        break;
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY:
        m = 65536;
        break;
    case SQL_BIGINT:
        m = 20;
        break;
    case SQL_BIT:
        m = 1;
        break;
    }
    int mm = 0, dd = 0;
    char close[4];
    // For a timestamp one number alone is its digits, not its size.
    if (std::sscanf(declared, "%*[^(](%d,%d %1[)]", &mm, &dd, close) == 3 ||
        (std::sscanf(declared, "%*[^(](%d %1[)]", &mm, close) == 2 && c.type != SQL_TYPE_TIMESTAMP))
        m = mm;
    if (c.type == SQL_VARCHAR && m > 255) c.type = SQL_LONGVARCHAR;
    if (c.type == SQL_VARBINARY && m > 255) c.type = SQL_LONGVARBINARY;
    c.size = static_cast<SQLULEN>(static_cast<SQLLEN>(m));
    return c;
}

// The column name the driver reports: the part after the table's (and a view's) dot, or the
// whole name with LongNames.
std::string driverColumnName(const char* name, bool longNames) {
    if (longNames) return name;
    const char* dot = std::strchr(name, '.');
    if (dot != nullptr)
        if (const char* second = std::strchr(dot + 1, '.')) dot = second;
    return dot != nullptr ? std::string(dot + 1) : std::string(name);
}

// The date and time of a text in the one form SQLite's driver writes ("YYYY-MM-DD HH:MM:SS.fff"),
// as putValueFromText takes it (parseIsoDateTime of that shape: a real date and time, the
// fraction to the millisecond); std::nullopt for any other text, which then goes the general way.
std::optional<TDateTime> driverDateTime(std::string_view s) {
    if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || s[19] != '.')
        return std::nullopt;
    auto number = [&](size_t at, size_t n, int& out) {
        int v = 0;
        for (size_t k = at; k < at + n; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            v = v * 10 + (s[k] - '0');
        }
        out = v;
        return true;
    };
    CivilDateTime c;
    int ms = 0;
    if (!number(0, 4, c.year) || !number(5, 2, c.month) || !number(8, 2, c.day) ||
        !number(11, 2, c.hour) || !number(14, 2, c.minute) || !number(17, 2, c.second) ||
        !number(20, 3, ms))
        return std::nullopt;
    c.microsecond = ms * 1000;
    if (!isValidCivil(c)) return std::nullopt;
    return toDateTime(c);
}

class SqliteReader final : public NativeReader {
public:
    SqliteReader(const SqliteSettings& s, std::string identity) : settings_(s) {
        setIdentity(std::move(identity));
    }

    ~SqliteReader() override {
        {
            // A late cancel finds the connection gone.
            const std::lock_guard lock(stop_->mutex);
            stop_->db = nullptr;
        }
        stmt_.reset();
        db_.reset();
    }

    bool open(const std::string& query) override {
        if (stop_->cancelled) throw interrupted();
        // A library that cannot be loaded (not installed, or without a function used here) sends
        // the read to the driver, as anything else the native read cannot reproduce does.
        lib_ = sqliteApi();
        if (lib_ == nullptr) return false;
        db_.get_deleter().lib = lib_;
        stmt_.get_deleter().lib = lib_;
        const SqliteSettings& s = settings_;
        sqlite3* db = nullptr;
        // Never made here: the program's own connection has opened (or made) the file.
        const int rc = lib_->sqlite3_open_v2(
            s.database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
            nullptr);
        db_.reset(db);
        {
            const std::lock_guard lock(stop_->mutex);
            stop_->lib = lib_;
            stop_->db = db;
        }
        if (rc != SQLITE_OK) return false;
        lib_->sqlite3_busy_handler(db, &SqliteReader::busy, this);
        // Another file than the driver's connection is on: the rows would not be those saved.
        if (!identity_.empty() && firstText(identityQuery(Engine::SQLite)) != identity_)
            return false;
        // The driver's column name pragmas (it sets none unless asked for short or long names).
        if (s.longNames || s.shortNames) {
            const bool shortOn = s.shortNames;
            exec(shortOn ? "PRAGMA full_column_names = off;" : "PRAGMA full_column_names = on;");
            exec(shortOn ? "PRAGMA short_column_names = on;" : "PRAGMA short_column_names = off;");
        }
        // Outside WAL the read lock lasts as long as a statement is open: then the rest of the
        // result is read ahead at the first block, so that no writer waits between two blocks.
        wal_ = journalMode() == "wal";

        sqlite3_stmt* stmt = nullptr;
        const int prc = lib_->sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
        stmt_.reset(stmt);
        if (prc != SQLITE_OK) throw error(prc);
        if (stmt == nullptr) return false; // no statement in the text: the driver's own message
        const int n = lib_->sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) {
            const char* declared = lib_->sqlite3_column_decltype(stmt, i);
            // Without a declared type the driver guesses from values: not reproduced.
            if (declared == nullptr) return false;
            columns_.push_back(
                describeDeclared(driverColumnName(lib_->sqlite3_column_name(stmt, i), s.longNames),
                                 declared, s.bigInt));
        }
        return true;
    }

    bool readBlock(const std::vector<ReadColumn>& columns, RowStore& rows,
                   size_t maxRows) override {
        if (stop_->cancelled) throw interrupted();
        if (!spill_.empty()) {
            spill_.moveInto(rows, maxRows);
            return !spill_.empty();
        }
        if (done_) return false;
        for (size_t n = 0; n < maxRows; ++n) {
            if (!step(columns)) return false;
            rows.appendEncoded(scratch_);
        }
        if (!wal_) {
            while (step(columns))
                spill_.add(scratch_);
            return !spill_.empty();
        }
        return true;
    }

    void cancel() noexcept override { interrupt(*stop_); }
    // A file has no connection to break: both interrupt the read.
    std::function<void()> canceller() const override {
        return [stop = stop_] { interrupt(*stop); };
    }
    std::function<bool()> dropper() const override {
        return [stop = stop_] {
            interrupt(*stop);
            return true;
        };
    }

private:
    // The next row into scratch_; false at the end, where the statement goes (and its lock).
    bool step(const std::vector<ReadColumn>& columns) {
        const int rc = lib_->sqlite3_step(stmt_.get());
        if (rc == SQLITE_DONE) {
            done_ = true;
            stmt_.reset();
            return false;
        }
        if (rc != SQLITE_ROW) {
            // As the driver: the statement is reset, the error is what the reset gives.
            const int code = lib_->sqlite3_reset(stmt_.get());
            done_ = true;
            throw error(code != SQLITE_OK ? code : rc);
        }
        RowCodec::Writer w(codecKinds(columns), scratch_);
        for (size_t i = 0; i < columns.size(); ++i)
            putColumn(w, i, columns[i]);
        return true;
    }

    // The store's codec for the kinds of `columns`, made once.
    const RowCodec& codecKinds(const std::vector<ReadColumn>& columns) {
        if (codec_.fieldCount() != columns.size()) {
            std::vector<FieldKind> kinds;
            kinds.reserve(columns.size());
            for (const ReadColumn& c : columns)
                kinds.push_back(c.kind);
            codec_ = RowCodec(std::move(kinds));
        }
        return codec_;
    }

    // Every value whole, in its storage class: a REAL as its double, a text with its NUL bytes,
    // a blob as its bytes (the driver would give a REAL in 15 digits, a text up to its first NUL
    // and a blob as the text of its literal, alike with a text that reads so).
    void putColumn(RowCodec::Writer& w, size_t i, const ReadColumn& c) {
        sqlite3_stmt* stmt = stmt_.get();
        const int col = static_cast<int>(c.index);
        switch (lib_->sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL:
            return w.null(i);
        case SQLITE_INTEGER: {
            const sqlite3_int64 v = lib_->sqlite3_column_int64(stmt, col);
            if (c.kind == FieldKind::Integer && v >= INT32_MIN && v <= INT32_MAX)
                return w.integer(i, static_cast<int32_t>(v));
            if (c.kind == FieldKind::Boolean && (v == 0 || v == 1)) return w.boolean(i, v == 1);
            return putSqliteValue(w, i, c.kind, SqliteClass::Integer, std::to_string(v));
        }
        case SQLITE_FLOAT:
            return putSqliteValue(w, i, c.kind, SqliteClass::Real,
                                  realText(lib_->sqlite3_column_double(stmt, col)));
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(lib_->sqlite3_column_blob(stmt, col));
            const int n = lib_->sqlite3_column_bytes(stmt, col);
            return putSqliteValue(w, i, c.kind, SqliteClass::Blob,
                                  std::string_view(bytes, static_cast<size_t>(n)));
        }
        default: {
            const auto* p = reinterpret_cast<const char*>(lib_->sqlite3_column_text(stmt, col));
            const int n = lib_->sqlite3_column_bytes(stmt, col);
            const std::string_view text(p != nullptr ? p : "", static_cast<size_t>(n));
            if (c.kind == FieldKind::DateTime)
                if (const auto t = driverDateTime(text)) return w.dateTime(i, *t);
            return putSqliteValue(w, i, c.kind, SqliteClass::Text, text);
        }
        }
    }

    void exec(const char* sql) {
        (void)lib_->sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    }

    std::string journalMode() { return firstText("PRAGMA journal_mode"); }

    // The first column of the first row of `sql` as text ("" when there is none).
    std::string firstText(const char* sql) {
        sqlite3_stmt* raw = nullptr;
        if (lib_->sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return {};
        const std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt(raw, FinalizeStatement{lib_});
        if (lib_->sqlite3_step(raw) != SQLITE_ROW) return {};
        const char* text = reinterpret_cast<const char*>(lib_->sqlite3_column_text(raw, 0));
        return text != nullptr ? text : "";
    }

    // The driver's record of a failure: "[SQLite]<message> (<code>)", HY000, the code as native.
    EDBEngineError error(int code) const {
        const char* message = lib_->sqlite3_errmsg(db_.get());
        return libraryError("HY000", code,
                            std::string("[SQLite]") + (message ? message : "unknown error") + " (" +
                                std::to_string(code) + ")");
    }

    EDBEngineError interrupted() const {
        return libraryError("HY000", SQLITE_INTERRUPT, "[SQLite]interrupted (9)");
    }

    // The driver's busy wait: 10 ms at a time until its timeout; a cancel ends it at once.
    static int busy(void* self, int count) {
        auto* r = static_cast<SqliteReader*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) r->busySince_ = now;
        if (r->stop_->cancelled ||
            now - r->busySince_ > std::chrono::milliseconds(r->settings_.busyTimeoutMs))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 1;
    }

    // What a cancel reaches, shared with the functions that may outlive the reader.
    struct Stop {
        std::mutex mutex;
        const SqliteApi* lib = nullptr;
        sqlite3* db = nullptr; // while open
        std::atomic<bool> cancelled{false};
    };
    static void interrupt(Stop& stop) noexcept {
        stop.cancelled = true;
        const std::lock_guard lock(stop.mutex);
        if (stop.db != nullptr) stop.lib->sqlite3_interrupt(stop.db);
    }
    std::shared_ptr<Stop> stop_ = std::make_shared<Stop>();
    const SqliteApi* lib_ = nullptr; // from the open on
    std::unique_ptr<sqlite3, CloseDatabase> db_;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt_;
    SqliteSettings settings_;
    std::chrono::steady_clock::time_point busySince_;
    bool wal_ = true;
    bool done_ = false;
    RowSpill spill_;
    RowCodec codec_;
    std::string scratch_;
};

} // namespace

std::unique_ptr<NativeReader> sqliteReader(const SqliteSettings& settings, std::string identity) {
    return std::make_unique<SqliteReader>(settings, std::move(identity));
}

} // namespace ax1::native
