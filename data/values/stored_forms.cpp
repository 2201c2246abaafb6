#include "data/values/stored_forms.h"

#include "data/core/text.h"
#include "data/values/boolean_text.h"

#include <charconv>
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
    if (s.size() < 3 || (s[0] != 'X' && s[0] != 'x') || s[1] != '\'' || s.back() != '\'' ||
        (s.size() - 3) % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve((s.size() - 3) / 2);
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

// What a text SQLite's driver gave is, in a column of numeric or integer affinity (where a text
// that looks like a number cannot be stored: the column made it one).
StoredValue sqliteNumericColumnForm(std::string_view text) {
    if (isIntegerLiteral(text)) return {Storage::Integer, std::string(text)};
    if (isRealLiteral(text)) return {Storage::Real, std::string(text)};
    if (auto blob = blobOfLiteral(text)) return {Storage::Blob, std::move(*blob)};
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
        if (sqlite)
            if (auto blob = blobOfLiteral(text))
                return StoredValue{Storage::Blob, std::move(*blob)};
        return std::string(text);
    }
    if (sqlite) return sqliteNumericColumnForm(text);
    return StoredValue{Storage::Text, std::string(text)};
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
    case Storage::Unknown:
    case Storage::Blob:
        return std::nullopt;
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
