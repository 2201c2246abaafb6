#include "data/engine/native/native_postgres_values.h"

#include "data/core/text.h"
#include "data/drivers/psqlodbc_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ax1::native {

namespace psqlodbc = drivers::psqlodbc;

namespace {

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
                out += static_cast<char>(psqlodbc::hexDigitAsRead(value[i]) << 4 |
                                         psqlodbc::hexDigitAsRead(value[i + 1]));
            if (i < len) // an odd digit left
                out += static_cast<char>(psqlodbc::hexDigitAsRead(value[i]) << 4);
            break;
        } else {
            out += static_cast<char>(((value[i + 1] - '0') << 6) + ((value[i + 2] - '0') << 3) +
                                     (value[i + 3] - '0'));
            i += 4;
        }
    }
    return out;
}

// LFConversion: a line feed not after a carriage return becomes CR LF.
std::string withCrLf(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

} // namespace

std::optional<odbc::Statement::Column> describeColumn(const PostgresSettings& s, std::string name,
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

bool isDateOrTimeType(unsigned oid) {
    return oid == kDate || oid == kTime || oid == kTimestamp || oid == kTimestampTz;
}

std::string_view valueText(const PostgresSettings& s, unsigned oid, const char* value, size_t len,
                           std::string& scratch) {
    std::string_view text(value, len);
    switch (oid) {
    case kBool: {
        const char f = value[0];
        const bool no = f == 'f' || f == 'F' || f == 'n' || f == 'N' || f == '0';
        text = no ? "0" : s.trueIsMinus1 ? "-1" : "1";
        break;
    }
    case kDate:
        if (len != 10 || !isPlainDate(text)) text = scratch = dateText(value);
        break;
    case kTime:
        text = scratch = timeText(value);
        break;
    case kTimestamp:
    case kTimestampTz:
        if (!isPlainTimestamp(text)) text = scratch = timestampText(value);
        break;
    case kUuid:
        scratch.assign(value, len);
        for (char& ch : scratch)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        text = scratch;
        break;
    case kBytea:
        // Read as bytes (the only way a field reads a binary column).
        text = scratch = byteaBytes(value, len);
        break;
    default:
        if (s.lfConversion) text = scratch = withCrLf(text);
        break;
    }
    return text;
}

} // namespace ax1::native
