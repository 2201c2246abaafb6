#include "data/values/stored_forms.h"

#include "data/core/text.h"
#include "data/values/boolean_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ax1 {

namespace {

using Storage = StoredValue::Storage;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly n decimal digits at p.
bool digits(const char*& p, const char* end, int n, int& out) {
    if (end - p < n) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (!isDigit(*p)) return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

// A decimal integer as a database writes it: an optional "-", no leading zeros.
bool isIntegerLiteral(std::string_view s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    if (s[i] == '0' && s.size() > i + 1) return false;
    for (; i < s.size(); ++i)
        if (!isDigit(s[i])) return false;
    return true;
}

std::optional<int32_t> int32Of(std::string_view s) {
    if (!isIntegerLiteral(s)) return std::nullopt;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A floating-point literal: digits with a decimal point and/or an exponent (SQLite's text of a
// REAL: "1.5", "100.0", "1.0e+300").
bool isRealLiteral(std::string_view s) {
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool mantissa = false, point = false, exponent = false;
    for (; i < s.size() && (isDigit(s[i]) || (s[i] == '.' && !point)); ++i) {
        if (s[i] == '.')
            point = true;
        else
            mantissa = true;
    }
    if (!mantissa) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const size_t start = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        exponent = i > start;
        if (!exponent) return false;
    }
    return i == s.size() && (point || exponent);
}

// SQLite's driver gives a blob as the text of its SQL literal: X'' and the bytes in hex.
std::optional<std::string> blobOfLiteral(std::string_view s) {
    if (s.size() < 3 || (s[0] != 'X' && s[0] != 'x') || s[1] != '\'' || s.back() != '\'')
        return std::nullopt;
    return bytesOfHex(s.substr(2, s.size() - 3));
}

// SQLite's text of an infinite REAL (NaN is stored as NULL).
bool isInfinityText(std::string_view s) {
    return s == "Inf" || s == "-Inf";
}

// What a text SQLite's driver gave is, in a column of numeric or integer affinity (where a text
// that looks like a number cannot be stored: the column made it one). The driver gives a REAL in
// 15 significant digits and a blob as the text of its literal, so neither is the value whole: the
// save's check finds the stored value (conflict_check.h). A whole number is given whole.
StoredValue sqliteNumericColumnForm(std::string_view text) {
    if (isIntegerLiteral(text)) return {Storage::Integer, std::string(text)};
    if (isRealLiteral(text) || isInfinityText(text) || blobOfLiteral(text))
        return {Storage::Unknown, std::string(text)};
    return {Storage::Text, std::string(text)};
}

// psqlODBC's stand-ins for a timestamp it cannot convert: 'infinity', '-infinity', and any year
// past 9999 (it reads only four digits of the year).
bool isPostgresStandIn(std::string_view text) {
    return text == "9999-12-31 23:59:59" || text == "9999-01-01 00:00:00 BC" ||
           text.starts_with("0000-00-00");
}

// The one text form in which SQLite's driver writes a date and time: "YYYY-MM-DD HH:MM:SS.fff"
// (with parseIsoDateTime taking it, every field has its digits).
bool hasSqliteDateTimeShape(std::string_view text) {
    return text.size() == 23 && text[10] == ' ' && text[19] == '.';
}

// The date and time of PostgreSQL's text of a timestamp with time zone ("2024-11-03 01:30:00-04",
// "... 00:00:00.5+05:30", LMT offsets to the second): the local time the offset belongs to;
// std::nullopt for any other text (an era, a year past 9999, infinity).
std::optional<TDateTime> zonedLocalTime(std::string_view text) {
    const size_t sign = text.find_last_of("+-");
    if (sign == std::string_view::npos || sign < 19) return std::nullopt;
    const std::string_view offset = text.substr(sign + 1);
    // hh, hh:mm or hh:mm:ss
    if (offset.size() != 2 && offset.size() != 5 && offset.size() != 8) return std::nullopt;
    for (size_t i = 0; i < offset.size(); ++i)
        if (i % 3 == 2 ? offset[i] != ':' : !isDigit(offset[i])) return std::nullopt;
    return parseIsoDateTime(text.substr(0, sign));
}

// SQLite's driver gives a blob as X'..': the only texts that need a look whether they are one.
bool mayBeBlobLiteral(std::string_view text) {
    return text.size() >= 3 && (text[0] == 'X' || text[0] == 'x') && text[1] == '\'';
}

} // namespace

std::optional<TDateTime> parseIsoDateTime(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    CivilDateTime c;
    c.hour = c.minute = c.second = 0;
    auto sep = [&](char ch) { return p < end && *p++ == ch; };
    if (!digits(p, end, 4, c.year) || !sep('-') || !digits(p, end, 2, c.month) || !sep('-') ||
        !digits(p, end, 2, c.day))
        return std::nullopt;
    if (p < end) {
        if (*p != ' ' && *p != 'T') return std::nullopt;
        ++p;
        if (!digits(p, end, 2, c.hour) || !sep(':') || !digits(p, end, 2, c.minute))
            return std::nullopt;
        if (p < end && (!sep(':') || !digits(p, end, 2, c.second))) return std::nullopt;
        if (p < end) {
            if (!sep('.') || p == end || end - p > 9) return std::nullopt;
            int nanos = 0, scale = 100000000;
            for (; p < end; ++p, scale /= 10) {
                if (!isDigit(*p)) return std::nullopt;
                nanos += (*p - '0') * scale;
            }
            c.microsecond = nanos / 1000;
        }
    }
    if (!isValidCivil(c)) return std::nullopt;
    return toDateTime(c);
}

std::string sqliteDateTimeText(TDateTime t) {
    const CivilDateTime c = toCivil(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.microsecond / 1000);
    return buf;
}

Value valueFromText(FieldKind kind, TextForms forms, std::string_view text) {
    const bool sqlite = forms == TextForms::SQLite;
    switch (kind) {
    case FieldKind::Integer:
        if (const auto v = int32Of(text)) return *v;
        break;
    case FieldKind::Boolean:
        if (text == "0" || text == "1") return text == "1";
        break;
    case FieldKind::DateTime:
        if (forms == TextForms::PostgreSQL && isPostgresStandIn(text))
            return StoredValue{Storage::Unknown, std::string(text)};
        if (const auto t = parseIsoDateTime(text); t && (!sqlite || hasSqliteDateTimeShape(text)))
            return *t;
        break;
    case FieldKind::String:
    case FieldKind::Memo:
        // A blob, or a text that reads like one: the driver gives both alike.
        if (sqlite && blobOfLiteral(text)) return StoredValue{Storage::Unknown, std::string(text)};
        return std::string(text);
    }
    if (sqlite) return sqliteNumericColumnForm(text);
    return StoredValue{Storage::Text, std::string(text)};
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

std::string realText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
    // As SQLite writes a REAL ("%!.15g"), with more digits only where 15 do not give it back.
    char buf[64];
    std::string_view s;
    for (int digits = 15; digits <= 17; ++digits) {
        const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
        s = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
        if (parseReal(s) == d) break;
    }
    std::string out(s);
    const size_t mantissaEnd = std::min(out.find('e'), out.size());
    if (out.find('.') > mantissaEnd) out.insert(mantissaEnd, ".0");
    return out;
}

std::optional<double> parseReal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return d;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

Value sqliteValue(FieldKind kind, SqliteClass storage, std::string_view bytes) {
    switch (storage) {
    case SqliteClass::Null:
        return std::monostate{};
    case SqliteClass::Integer:
        if (kind == FieldKind::Integer)
            if (const auto v = int32Of(bytes)) return *v;
        if (kind == FieldKind::Boolean && (bytes == "0" || bytes == "1")) return bytes == "1";
        return StoredValue{Storage::Integer, std::string(bytes)};
    case SqliteClass::Real:
        return StoredValue{Storage::Real, std::string(bytes)};
    case SqliteClass::Text:
        if (kind == FieldKind::String || kind == FieldKind::Memo) return std::string(bytes);
        if (kind == FieldKind::DateTime && hasSqliteDateTimeShape(bytes))
            if (const auto t = parseIsoDateTime(bytes)) return *t;
        return StoredValue{Storage::Text, std::string(bytes)};
    case SqliteClass::Blob:
        return StoredValue{Storage::Blob, std::string(bytes)};
    }
    return std::monostate{};
}

void putSqliteValue(RowCodec::Writer& w, size_t i, FieldKind kind, SqliteClass storage,
                    std::string_view bytes) {
    switch (storage) {
    case SqliteClass::Null:
        return w.null(i);
    case SqliteClass::Text:
        if (kind == FieldKind::String || kind == FieldKind::Memo)
            return w.text(i, bytes.data(), bytes.size());
        break;
    default:
        break;
    }
    w.value(i, sqliteValue(kind, storage, bytes));
}

Value postgresDateTimeValue(std::string_view serverText) {
    if (const auto t = parseIsoDateTime(serverText)) return *t;
    if (zonedLocalTime(serverText)) return StoredValue{Storage::Zoned, std::string(serverText)};
    return StoredValue{Storage::Text, std::string(serverText)};
}

void putValueFromText(RowCodec::Writer& w, size_t i, FieldKind kind, TextForms forms,
                      std::string_view text) {
    const bool sqlite = forms == TextForms::SQLite;
    switch (kind) {
    case FieldKind::Integer:
        if (const auto v = int32Of(text)) return w.integer(i, *v);
        break;
    case FieldKind::Boolean:
        if (text == "0" || text == "1") return w.boolean(i, text == "1");
        break;
    case FieldKind::DateTime:
        if (sqlite && !hasSqliteDateTimeShape(text)) break;
        if (forms == TextForms::PostgreSQL && isPostgresStandIn(text)) break;
        if (const auto t = parseIsoDateTime(text)) return w.dateTime(i, *t);
        break;
    case FieldKind::String:
    case FieldKind::Memo:
        if (!sqlite || !mayBeBlobLiteral(text)) return w.text(i, text.data(), text.size());
        break;
    }
    w.value(i, valueFromText(kind, forms, text));
}

std::optional<Value> convertStored(FieldKind kind, const StoredValue& stored) {
    const std::string_view s = stored.bytes;
    switch (stored.storage) {
    case Storage::Blob:
        return std::nullopt;
    case Storage::Zoned:
        // Shown as the local time of its instant in the session's time zone (what the offset
        // belongs to), written back as stored.
        if (kind == FieldKind::DateTime)
            if (const auto t = zonedLocalTime(s)) return *t;
        return std::nullopt;
    case Storage::Unknown:
        // What the driver gave instead: a number it gave in fewer digits still reads as a number.
        if (!isRealLiteral(s) && !isInfinityText(s)) return std::nullopt;
        break;
    case Storage::Integer:
    case Storage::Real:
    case Storage::Text:
        break;
    }
    const bool text = stored.storage == Storage::Text;
    switch (kind) {
    case FieldKind::Integer:
        if (const auto v = int32Of(s); v && stored.storage != Storage::Real) return *v;
        return std::nullopt;
    case FieldKind::Boolean:
        // A number is a flag by being zero or not; a text by the field's own boolean texts.
        if (!text) return s.find_first_not_of("-+0.eE") != std::string_view::npos;
        if (const auto b = readBooleanText(s); b && !s.empty()) return *b;
        return std::nullopt;
    case FieldKind::DateTime:
        if (text)
            if (const auto t = parseIsoDateTime(s)) return *t;
        return std::nullopt;
    case FieldKind::String:
    case FieldKind::Memo:
        if (text) return std::string(s);
        return std::nullopt;
    }
    return std::nullopt;
}

std::string storedText(const StoredValue& stored) {
    if (stored.storage != Storage::Blob) return stored.bytes;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "X'";
    out.reserve(stored.bytes.size() * 2 + 3);
    for (const char c : stored.bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out + "'";
}

} // namespace ax1
