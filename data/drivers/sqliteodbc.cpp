#include "data/drivers/sqliteodbc.h"

#include "data/connect/param_list.h"
#include "data/core/text.h"
#include "data/engine/odbc/odbc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ax1::drivers::sqliteodbc {

namespace {

// The text the driver gave for a value it gives whole (an integer, a text without NUL that reads
// like no blob), from the value the read made of it.
std::string wholeText(const Value& v) {
    if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* t = std::get_if<TDateTime>(&v)) return sqliteDateTimeText(*t);
    if (const auto* f = std::get_if<StoredValue>(&v)) return f->bytes;
    return {};
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a connection string as sqliteodbc reads them: each value runs to the next ";".
Pairs sqlitePairs(const std::string& cs) {
    Pairs out;
    size_t at = 0;
    while (at < cs.size()) {
        const size_t end = std::min(cs.find(';', at), cs.size());
        const std::string pair = cs.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

// sqliteodbc's flags: true when the value starts with one of "Yy123456789Tt".
bool sqliteFlag(const std::string& v) {
    return !v.empty() && std::strchr("Yy123456789Tt", v[0]) != nullptr;
}

std::optional<native::Settings> nativeSettingsOf(const std::string& cs,
                                                 const std::vector<Param>& dataSource) {
    const Pairs pairs = sqlitePairs(cs);
    // The first pair of a name, unless empty; then the data source's own entry; then the default.
    auto setting = [&](const char* key, const char* fallback = "") -> std::string {
        for (const auto& [k, v] : pairs)
            if (sameText(k, key)) {
                if (!v.empty()) return v;
                break;
            }
        if (const Param* p = findParam(dataSource, key)) return p->second;
        return fallback;
    };
    native::Settings s;
    s.engine = native::Engine::SQLite;
    s.sqlite.database = setting("Database");
    // An extension may define functions and collations that change what a query gives.
    if (s.sqlite.database.empty() || !setting("LoadExt").empty()) return std::nullopt;
    const std::string busy = setting("Timeout", "100000");
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(busy.c_str(), &end, 0);
    int timeout = 100000;
    if (end != busy.c_str() && *end == '\0' && errno == 0) timeout = static_cast<int>(ms);
    s.sqlite.busyTimeoutMs = timeout < 1 || timeout > 1000000 ? 1000000 : timeout;
    s.sqlite.longNames = sqliteFlag(setting("LongNames"));
    s.sqlite.shortNames = sqliteFlag(setting("ShortNames"));
    s.sqlite.bigInt = sqliteFlag(setting("BigInt"));
    // StepAPI, SyncPragma, NoTXN, NoCreat, NoWCHAR, FKSupport, JournalMode, JDConv, OEMCP and
    // Tracefile change how the driver steps, writes, binds or logs: never the texts of a read,
    // its names or its types (NoWCHAR and OEMCP only matter to a wide or a Windows build).
    return s;
}

class SqliteOdbc final : public DriverProfile {
public:
    std::string pair(const std::string& key, const std::string& value,
                     const std::string& shown) const override {
        if (value.find(';') != std::string::npos) throw refusal(key, "SQLite", "it holds a \";\"");
        return key + '=' + shown;
    }

    bool readsRemovals() const override { return false; }

    void addOwnPairs(std::vector<std::string>& pairs, const std::vector<Param>& dataSource,
                     const std::vector<Param>&, bool driverLogs) const override {
        // The short busy wait first: the driver takes the first pair of a name.
        std::erase_if(pairs, [](const std::string& p) { return startsWithText(p, "Timeout="); });
        pairs.insert(pairs.begin(), std::string("Timeout=") + kBusySliceMs);
        // The statement trace off, only over a trace the data source asks for (an empty
        // Tracefile would mean "not given", and the data source's would apply): a trace into
        // /dev/null still formats and writes every statement, a fifth of a save's time.
        if (!driverLogs) {
            const Param* trace = findParam(dataSource, "Tracefile");
            if (trace != nullptr && !trace->second.empty())
                pairs.emplace_back("Tracefile=/dev/null");
        }
    }

    // A file of its own: no server to wait for.
    unsigned loginTimeout(const std::vector<Param>&) const override { return 0; }

    // The driver takes and gives the bytes it stores (UTF-8) as they are.
    TextForms textForms() const override { return TextForms::SQLite; }
    bool narrowTexts() const override { return true; }

    bool hasServer() const override { return false; }
    // A local file's answer cannot take long, and the driver would only reset its state.
    bool cancelStopsFetch() const override { return false; }

    unsigned busyBoundMs(const std::vector<Param>& dataSource) const override {
        if (const Param* timeout = findParam(dataSource, "Timeout"))
            if (const auto ms = leadingNumber(timeout->second)) return *ms;
        return kBusyBoundMs;
    }

    // SQLite's lock errors: busy (5), locked (6).
    bool isBusy(const EDBEngineError& e) const override {
        return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
            return (r.native == 5 || r.native == 6) && r.text.find("[SQLite]") != std::string::npos;
        });
    }

    bool isLockBound(const EDBEngineError& e) const override { return isBusy(e); }

    // A constraint (19), a type mismatch (20).
    bool isRefusal(const EDBEngineError& e) const override {
        return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
            return (r.native == 19 || r.native == 20) &&
                   r.text.find("[SQLite]") != std::string::npos;
        });
    }

    bool recoverRefusedRollback(odbc::Connection& connection,
                                const EDBEngineError& e) const override {
        // On some errors (a full database, an I/O error) SQLite rolls the whole transaction back
        // itself; its driver then refuses the ROLLBACK with "no transaction is active". Nothing
        // is left to roll back: that is the roll back done, not failed. But the driver still
        // counts its transaction as open, and would run the next statements without one, each
        // committed on its own: give it a transaction to end, so that both agree again.
        const bool rolledBack =
            std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
                return r.text.find("cannot rollback - no transaction is active") !=
                       std::string::npos;
            });
        if (!rolledBack) return false;
        {
            odbc::Statement begin(connection);
            begin.execDirect("BEGIN");
        }
        connection.rollback();
        return true;
    }

    // A write statement takes SQLite's write lock for the transaction (one that changes nothing
    // will do): from there on no other connection can change a row until the commit, and this
    // one reads the rows as they are then.
    std::string writeLockStatement(const std::string& table,
                                   const std::string& keyField) const override {
        return "UPDATE " + table + " SET " + keyField + " = " + keyField + " WHERE 0 = 1";
    }

    // What the table holds of a column, in one short text: its storage class ('n', 'i', 'r',
    // 't', 'b'), then where the driver's text is not the value whole, the value: a REAL exactly
    // (quote() gives back the same double), a blob, a text with a NUL byte or one that reads like
    // a blob's literal, in hex ('h' for such a text). The driver gives a REAL in 15 digits, a text
    // up to its first NUL byte, a blob as the text of its literal.
    std::string storedFormOf(const std::string& c, FieldKind) const override {
        return "CASE typeof(" + c + ") WHEN 'integer' THEN 'i' WHEN 'real' THEN 'r' || quote(" + c +
               ") WHEN 'blob' THEN 'b' || hex(" + c + ") WHEN 'text' THEN CASE WHEN instr(CAST(" +
               c + " AS BLOB), x'00') > 0 OR substr(" + c +
               ", 1, 2) IN ('X''', 'x''') THEN 'h' || hex(" + c + ") ELSE 't' END ELSE 'n' END";
    }

    std::optional<Value> storedValueOf(FieldKind kind, const Value& given,
                                       const std::string* form) const override {
        if (form == nullptr || form->empty()) return std::nullopt;
        const std::string_view rest = std::string_view(*form).substr(1);
        switch ((*form)[0]) {
        case 'n':
            return std::monostate{};
        case 'i':
            return sqliteValue(kind, SqliteClass::Integer, wholeText(given));
        case 't':
            // A text a text field read is the text itself (the common case; a memo is long).
            if (std::holds_alternative<std::string>(given)) return std::nullopt;
            return sqliteValue(kind, SqliteClass::Text, wholeText(given));
        case 'r':
            if (const auto d = parseReal(rest))
                return sqliteValue(kind, SqliteClass::Real, realText(*d));
            break;
        case 'b':
            if (const auto bytes = bytesOfHex(rest))
                return sqliteValue(kind, SqliteClass::Blob, *bytes);
            break;
        case 'h':
            if (const auto bytes = bytesOfHex(rest))
                return sqliteValue(kind, SqliteClass::Text, *bytes);
            break;
        }
        return std::nullopt;
    }

    // A blob and a text that reads like its literal are given alike.
    std::vector<Value> valuesGivenAs(const std::string& given) const override {
        std::vector<Value> out{StoredValue{StoredValue::Storage::Text, given}};
        const std::string_view s = given;
        if (s.size() >= 3 && (s[0] == 'X' || s[0] == 'x') && s[1] == '\'' && s.back() == '\'')
            if (auto bytes = bytesOfHex(s.substr(2, s.size() - 3)))
                out.push_back(StoredValue{StoredValue::Storage::Blob, std::move(*bytes)});
        return out;
    }

    std::optional<native::Settings>
    nativeSettings(const std::string& library, const std::string& connectionString,
                   const std::vector<Param>& dataSource) const override {
        if (library != "libsqlite3odbc.so") return std::nullopt;
        return nativeSettingsOf(connectionString, dataSource);
    }

    bool namesMissingTable(const DiagRecord& record) const override {
        return record.text.find("no such table:") != std::string::npos;
    }
};

} // namespace

const DriverProfile& profile() {
    static const SqliteOdbc sqliteOdbc;
    return sqliteOdbc;
}

} // namespace ax1::drivers::sqliteodbc
