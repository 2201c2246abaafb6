// The native read of PostgreSQL: libpq's text rows, each value made into the text psqlODBC
// (13.02) hands over for SQL_C_WCHAR: booleans as 0 and 1, UUIDs in upper case, bytea decoded
// for SQL_C_BINARY, line feeds made CR LF with LFConversion; the columns described by the
// driver's type rules and options. Dates, times and timestamps a date field reads are kept as the
// server writes them (postgresDateTimeValue), whole where the driver gives stand-ins (infinity,
// years past 9999) or drops the offset of a time zone; read otherwise they are scanned and
// printed again the way the driver does.
#include "data/engine/native/native_engines.h"

#include "data/core/text.h"
#include "data/engine/odbc/value_types_odbc.h"
#include "data/values/stored_forms.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ax1::native {

namespace {

struct FinishConnection {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
struct ClearResult {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
struct FreeCancel {
    void operator()(PGcancel* c) const noexcept { PQfreeCancel(c); }
};
struct FreeConninfo {
    void operator()(PQconninfoOption* o) const noexcept { PQconninfoFree(o); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// The type OIDs this path knows the driver's treatment of.
enum Oid : unsigned {
    kBool = 16,
    kBytea = 17,
    kChar = 18,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kFloat4 = 700,
    kFloat8 = 701,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700,
    kUuid = 2950,
};

constexpr int kDefaultNumericAs = -101;

// The column as psqlODBC describes it (pgtype_attr_to_concise_type, pgtype_attr_column_size),
// or std::nullopt for a type or an option this path does not reproduce. `typmod` is libpq's,
// from which the driver takes the header length off for all but the time types.
std::optional<odbc::Statement::Column> describe(const PostgresSettings& s, std::string name,
                                                unsigned oid, int typmod) {
    if (oid != kTime && oid != kTimestamp && oid != kTimestampTz) typmod -= 4;
    if (typmod < 0) typmod = -1;
    odbc::Statement::Column c;
    c.name = std::move(name);
    // A size the driver does not know (SQL_NO_TOTAL) it reports as 0.
    auto set = [&](SQLSMALLINT type, SQLLEN size) {
        c.type = type;
        c.size = static_cast<SQLULEN>(std::max<SQLLEN>(size, 0));
        return c;
    };
    // A maximum of 8191 (the driver's own size plus one) is its mark for "no size".
    auto maxSize = [](int m) { return m == 8191 ? 0 : m; };
    switch (oid) {
    case kBool:
        return s.boolsAsChar ? set(SQL_VARCHAR, 5) : set(SQL_BIT, 1);
    case kBytea:
        // Without ByteaAsLongVarBinary its size is the longest value's: not reproduced.
        if (!s.byteaAsLongVarBinary) return std::nullopt;
        return set(SQL_LONGVARBINARY, SQL_NO_TOTAL);
    case kChar:
        return set(SQL_CHAR, 1);
    case kInt8:
        return set(s.int8As != 0 ? static_cast<SQLSMALLINT>(s.int8As) : SQLSMALLINT{SQL_BIGINT},
                   19);
    case kInt2:
        return set(SQL_SMALLINT, 5);
    case kInt4:
        return set(SQL_INTEGER, 10);
    case kText: {
        const int size = maxSize(s.textAsLongVarchar ? s.maxLongVarcharSize : s.maxVarcharSize);
        const bool longText = s.textAsLongVarchar && !(size > 0 && size <= s.maxVarcharSize);
        return set(longText ? SQL_LONGVARCHAR : SQL_VARCHAR, size);
    }
    case kBpchar:
    case kVarchar: {
        const int size = typmod > 0 ? typmod : maxSize(s.maxVarcharSize);
        const SQLSMALLINT shortType = oid == kBpchar ? SQL_CHAR : SQL_VARCHAR;
        return set(size > s.maxVarcharSize ? SQLSMALLINT{SQL_LONGVARCHAR} : shortType, size);
    }
    case kFloat4:
        return set(SQL_REAL, 9);
    case kFloat8:
        return set(SQL_FLOAT, 17);
    case kDate:
        return set(SQL_TYPE_DATE, 10);
    case kTime:
        return set(SQL_TYPE_TIME, 8);
    case kTimestamp:
    case kTimestampTz: {
        const int scale = typmod > -1 ? typmod : 6;
        return set(SQL_TYPE_TIMESTAMP, scale > 0 ? 20 + scale : 19);
    }
    case kNumeric:
        if (typmod > -1) return set(SQL_NUMERIC, (typmod >> 16) & 0xffff);
        // Without a declared precision the driver sizes it by the values read, unless told
        // what to take it as.
        switch (s.numericAs) {
        case SQL_VARCHAR:
            return set(SQL_VARCHAR, s.maxVarcharSize);
        case SQL_LONGVARCHAR:
            return set(SQL_LONGVARCHAR, s.maxLongVarcharSize);
        case SQL_DOUBLE:
            return set(SQL_DOUBLE, 17);
        default:
            return std::nullopt;
        }
    case kUuid:
        return set(SQL_GUID, 37);
    default:
        return std::nullopt;
    }
}

// The driver's SIMPLE_TIME.
struct SimpleTime {
    int infinity = 0, m = 0, d = 0, y = 0, hh = 0, mm = 0, ss = 0, fr = 0;
};

// psqlODBC's timestamp2stime, without time zones (the driver never asks for them).
void scanTimestamp(const char* str, SimpleTime& st) {
    char rest[64] = {}, bc[16] = {};
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    st.fr = 0;
    st.infinity = 0;
    const int scnt =
        std::sscanf(str, "%4d-%2d-%2d %2d:%2d:%2d%31s %15s", &y, &m, &d, &hh, &mm, &ss, rest, bc);
    if (scnt < 6) {
        if (scnt == 3) {
            st.y = y, st.m = m, st.d = d, st.hh = st.mm = st.ss = 0;
            return;
        }
        const int tcnt = std::sscanf(str, "%2d:%2d:%2d%31s %15s", &hh, &mm, &ss, rest, bc);
        if (tcnt < 3) return;
        st.hh = hh, st.mm = mm, st.ss = ss;
        if (tcnt == 3) return;
    } else {
        st.y = y, st.m = m, st.d = d, st.hh = hh, st.mm = mm, st.ss = ss;
        if (scnt == 6) return;
    }
    switch (rest[0]) {
    case '+':
    case '-':
        break;
    case '.': {
        if (char* zone = std::strchr(rest, '+'))
            *zone = '\0';
        else if (char* minus = std::strchr(rest, '-'))
            *minus = '\0';
        int i = 1;
        for (; i < 10; ++i)
            if (!std::isdigit(static_cast<unsigned char>(rest[i]))) break;
        for (; i < 10; ++i)
            rest[i] = '0';
        rest[i] = '\0';
        st.fr = std::atoi(&rest[1]);
        break;
    }
    case 'B':
        if (sameText(rest, "BC")) st.y *= -1;
        return;
    default:
        return;
    }
    if (sameText(bc, "BC")) st.y *= -1;
}

// psqlODBC's stime2timestamp without a zone, to nine digits with trailing zeros dropped.
std::string printTimestamp(const SimpleTime& st) {
    char prec[16] = {};
    if (st.fr != 0) {
        std::snprintf(prec, sizeof prec, ".%09d", st.fr);
        int i = 9;
        for (; i > 0 && prec[i] == '0'; --i)
            prec[i] = '\0';
        if (i == 0) prec[0] = '\0';
    }
    char out[96];
    if (st.y < 0)
        std::snprintf(out, sizeof out, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d%s BC", -st.y, st.m, st.d,
                      st.hh, st.mm, st.ss, prec);
    else
        std::snprintf(out, sizeof out, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d%s", st.y, st.m, st.d, st.hh,
                      st.mm, st.ss, prec);
    return out;
}

// The text psqlODBC gives for a timestamp value: 'infinity' as the last second of 9999,
// '-infinity' as 9999-01-01 BC, a text its scan cannot read (a year past 9999) as zeros.
std::string timestampText(const char* value) {
    SimpleTime st;
    if (strncasecmp(value, "infinity", 8) == 0) {
        st.m = 12, st.d = 31, st.y = 9999, st.hh = 23, st.mm = 59, st.ss = 59;
    }
    if (strncasecmp(value, "-infinity", 9) == 0) {
        st.m = 1, st.d = 1, st.y = -9999;
    }
    scanTimestamp(value, st);
    return printTimestamp(st);
}

bool isDigitAt(std::string_view s, size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// "YYYY-MM-DD": the server's ISO date of years 1 to 9999, which the driver's scan and print give
// back unchanged.
bool isPlainDate(std::string_view s) {
    if (s.size() < 10) return false;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigitAt(s, i)) return false;
    return s[4] == '-' && s[7] == '-';
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction not ending in 0 (the server drops trailing
// zeros), nothing after it: a timestamp the driver's scan and print give back unchanged (its
// printed fraction is the scanned one to nine digits with the trailing zeros dropped again).
bool isPlainTimestamp(std::string_view s) {
    if (s.size() < 19 || !isPlainDate(s.substr(0, 10)) || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':')
        return false;
    for (const size_t i : {11, 12, 14, 15, 17, 18})
        if (!isDigitAt(s, i)) return false;
    if (s.size() == 19) return true;
    if (s[19] != '.' || s.size() == 20 || s.size() > 29 || s.back() == '0') return false;
    for (size_t i = 20; i < s.size(); ++i)
        if (!isDigitAt(s, i)) return false;
    return true;
}

std::string dateText(const char* value) {
    int y = 0, m = 0, d = 0;
    (void)std::sscanf(value, "%4d-%2d-%2d", &y, &m, &d);
    char out[48];
    std::snprintf(out, sizeof out, "%.4d-%.2d-%.2d", y, m, d);
    return out;
}

std::string timeText(const char* value) {
    SimpleTime st;
    scanTimestamp(value, st);
    char out[48];
    int n = std::snprintf(out, sizeof out, "%.2d:%.2d:%.2d", st.hh, st.mm, st.ss);
    if (st.fr > 0) {
        int width = 9, fr = st.fr;
        for (; fr % 10 == 0; --width)
            fr /= 10;
        std::snprintf(out + n, sizeof out - static_cast<size_t>(n), ".%0*d", width, fr);
    }
    return out;
}

// psqlODBC's convert_from_pgbinary: bytea's escape form or its hex form ("\x..") to the bytes.
std::string byteaBytes(const char* value, size_t len) {
    std::string out;
    for (size_t i = 0; i < len;) {
        if (value[i] != '\\') {
            out += value[i++];
        } else if (value[i + 1] == '\\') {
            out += '\\';
            i += 2;
        } else if (value[i + 1] == 'x') {
            for (i += 2; i + 1 < len; i += 2)
                out += static_cast<char>(psqlHexDigit(value[i]) << 4 | psqlHexDigit(value[i + 1]));
            if (i < len) out += static_cast<char>(psqlHexDigit(value[i]) << 4); // an odd digit left
            break;
        } else {
            out += static_cast<char>(((value[i + 1] - '0') << 6) + ((value[i + 2] - '0') << 3) +
                                     (value[i + 3] - '0'));
            i += 4;
        }
    }
    return out;
}

class PostgresReader final : public NativeReader {
public:
    PostgresReader(const PostgresSettings& s, std::string identity) : settings_(s) {
        setIdentity(std::move(identity));
    }

    ~PostgresReader() override {
        const std::lock_guard lock(lifetime_);
        result_.reset();
        cancel_.reset();
        conn_.reset();
    }

    bool connect() override {
        if (connected_) return true;
        if (cancelled_) throw cancelledError();
        std::vector<const char*> keys, values;
        int timeoutSeconds = 0;
        for (const auto& [k, v] : settings_.libpq) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
            if (k == "connect_timeout") timeoutSeconds = std::atoi(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // Made step by step, so that a cancel (or the end of the wait) is seen within a slice:
        // the wait for the server is bounded by connect_timeout as libpq's own wait would be.
        PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
        {
            const std::lock_guard lock(lifetime_);
            conn_.reset(conn);
        }
        if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) return false;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 3600);
        PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
        while (polled != PGRES_POLLING_OK) {
            if (polled == PGRES_POLLING_FAILED) return false;
            if (cancelled_) throw cancelledError();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd ready{PQsocket(conn),
                         static_cast<short>(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int n = ::poll(&ready, 1, 20);
            if (n < 0 && errno != EINTR) return false;
            if (n > 0) polled = PQconnectPoll(conn);
        }
        {
            // From here a cancel also stops a statement of the set-up.
            const std::lock_guard lock(lifetime_);
            cancel_.reset(PQgetCancel(conn));
        }
        // The driver's session set-up: its own settings, the data source's (each statement on
        // its own, a failure ignored), UTF-8 texts, the program's bound on lock waits.
        if (!commandOk("SET DateStyle = 'ISO';SET extra_float_digits = 2")) return false;
        const std::string settings = settings_.connSettings;
        for (size_t at = 0; at < settings.size();) {
            const size_t end = std::min(settings.find(';', at), settings.size());
            if (end > at) (void)commandOk(settings.substr(at, end - at));
            at = end + 1;
        }
        if (std::strcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0 &&
            PQsetClientEncoding(conn, "UTF8") != 0)
            return false;
        (void)commandOk("SELECT set_config('lock_timeout', '10s', false) WHERE "
                        "current_setting('lock_timeout') = '0'");
        // Which database, server and search path this connection is on (open compares).
        const Result r(PQexec(conn, identityQuery(Engine::PostgreSQL)));
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1 ||
            PQgetisnull(r.get(), 0, 0))
            return false;
        answer_ = PQgetvalue(r.get(), 0, 0);
        if (cancelled_) throw cancelledError();
        connected_ = true;
        return true;
    }

    bool open(const std::string& query) override {
        if (!connect()) return false;
        // Another database, server or search path than the driver's connection has: the rows
        // would not be those the save writes to.
        if (!identity_.empty() && answer_ != identity_) return false;
        if (cancelled_) throw cancelledError();
        PGconn* conn = conn_.get();
        if (PQsendQuery(conn, query.c_str()) != 1) throw connectionError();
        (void)PQsetSingleRowMode(conn);
        if (!nextResult()) {
            if (PQstatus(conn) == CONNECTION_BAD) throw connectionError();
            return true; // a statement without rows: no column to read
        }
        const int n = PQnfields(result_.get());
        for (int i = 0; i < n; ++i) {
            auto column = describe(settings_, PQfname(result_.get(), i), PQftype(result_.get(), i),
                                   PQfmod(result_.get(), i));
            if (!column) return false;
            columns_.push_back(std::move(*column));
            oids_.push_back(PQftype(result_.get(), i));
        }
        return true;
    }

    bool readBlock(const std::vector<ReadColumn>& columns, RowStore& rows,
                   size_t maxRows) override {
        for (size_t n = 0; n < maxRows; ++n) {
            while (result_ && row_ == PQntuples(result_.get()))
                if (!nextResult()) return false;
            if (!result_) return false;
            RowCodec::Writer w(rows.codec(), scratch_);
            for (size_t i = 0; i < columns.size(); ++i)
                putColumn(w, i, columns[i]);
            rows.appendEncoded(scratch_);
            ++row_;
        }
        return true;
    }

    void cancel() noexcept override {
        cancelled_ = true;
        const std::lock_guard lock(lifetime_);
        char why[256];
        if (cancel_) (void)PQcancel(cancel_.get(), why, sizeof why);
    }

private:
    // The next result of the query into result_: false at its end. Throws for a failed one.
    bool nextResult() {
        result_.reset(PQgetResult(conn_.get()));
        row_ = 0;
        if (!result_) return false;
        const ExecStatusType status = PQresultStatus(result_.get());
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) return true;
        if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
            result_.reset(); // a statement without rows: none to read
            return false;
        }
        throw resultError(result_.get());
    }

    bool commandOk(const std::string& sql) {
        const Result r(PQexec(conn_.get(), sql.c_str()));
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    void putColumn(RowCodec::Writer& w, size_t i, const ReadColumn& c) {
        const int col = static_cast<int>(c.index);
        if (PQgetisnull(result_.get(), row_, col)) return w.null(i);
        const char* value = PQgetvalue(result_.get(), row_, col);
        const auto len = static_cast<size_t>(PQgetlength(result_.get(), row_, col));
        std::string_view text(value, len);
        switch (oids_[c.index]) {
        case kBool: {
            const char f = value[0];
            const bool no = f == 'f' || f == 'F' || f == 'n' || f == 'N' || f == '0';
            text = no ? "0" : settings_.trueIsMinus1 ? "-1" : "1";
            break;
        }
        case kDate:
        case kTime:
        case kTimestamp:
        case kTimestampTz:
            // The server's own text, whole: psqlODBC would give stand-ins for 'infinity',
            // '-infinity' and years past 9999, and a time with time zone without its offset.
            if (c.kind == FieldKind::DateTime) {
                if (isPlainTimestamp(text) || (len == 10 && isPlainDate(text)))
                    if (const auto t = parseIsoDateTime(text)) return w.dateTime(i, *t);
                return w.value(i, postgresDateTimeValue(text));
            }
            if (oids_[c.index] == kDate)
                text = text_ = dateText(value);
            else if (oids_[c.index] == kTime)
                text = text_ = timeText(value);
            else if (!isPlainTimestamp(text))
                text = text_ = timestampText(value);
            break;
        case kUuid:
            text_.assign(value, len);
            for (char& ch : text_)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            text = text_;
            break;
        case kBytea:
            // Read as bytes (the only way a field reads a binary column).
            text = text_ = byteaBytes(value, len);
            break;
        default:
            if (settings_.lfConversion) text = text_ = withCrLf(text);
            break;
        }
        putValueFromText(w, i, c.kind, TextForms::PostgreSQL, text);
    }

    // LFConversion: a line feed not after a carriage return becomes CR LF.
    static std::string withCrLf(std::string_view s) {
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
            out += s[i];
        }
        return out;
    }

    EDBEngineError resultError(const PGresult* r) const {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        std::string text = PQresultErrorMessage(r);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (PQstatus(conn_.get()) == CONNECTION_BAD) return connectionError();
        return libraryError(state != nullptr ? state : "HY000", 1, std::move(text));
    }

    static EDBEngineError cancelledError() {
        return libraryError("57014", 1, "ERROR:  canceling statement due to user request");
    }

    EDBEngineError connectionError() const {
        std::string text = PQerrorMessage(conn_.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return libraryError("08S01", 1, std::move(text));
    }

    PostgresSettings settings_;
    bool connected_ = false;
    std::string answer_;  // this connection's answer to the identity question
    std::mutex lifetime_; // cancel() against the close
    std::unique_ptr<PGconn, FinishConnection> conn_;
    std::unique_ptr<PGcancel, FreeCancel> cancel_;
    std::atomic<bool> cancelled_{false};
    Result result_;
    int row_ = 0;
    std::vector<unsigned> oids_;
    std::string scratch_, text_;
};

} // namespace

std::optional<std::vector<std::pair<std::string, std::string>>>
parsePqopt(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    char* why = nullptr;
    const std::unique_ptr<PQconninfoOption, FreeConninfo> options(
        PQconninfoParse(text.c_str(), &why));
    if (why != nullptr) PQfreemem(why);
    if (!options) return std::nullopt;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o)
        if (o->val != nullptr) out.emplace_back(o->keyword, o->val);
    return out;
}

std::unique_ptr<NativeReader> postgresReader(const PostgresSettings& settings,
                                             std::string identity) {
    return std::make_unique<PostgresReader>(settings, std::move(identity));
}

} // namespace ax1::native
