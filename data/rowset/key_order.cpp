/*
 * Rewrites the text of a simple one-table query so that its rows come in primary key order.
 * keyOrderedText drives the work: plainSelect walks the text with a Scanner and gives up at the
 * first thing it does not recognise, primaryKeyOf then asks the database for the key columns, and
 * orderedByKey builds the new text with the quote that identifierQuote reports. When the text is
 * not plain or no key comes back, the caller's text is returned unchanged. Errors of the catalog
 * calls that check raises are not caught here and reach the caller.
 */
#include "data/rowset/key_order.h"

#include "data/core/text.h"
#include "data/drivers/driver_profile.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"

#include <algorithm>
#include <utility>

namespace ax1 {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool startsName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A digit or "$" counts only after the first character, so "A$1" is one name while "1A" is none.
bool inName(char c) {
    return startsName(c) || (c >= '0' && c <= '9') || c == '$';
}

// Reads the text a token at a time.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    void skipBlanks() {
        while (i_ < s_.size() && isBlank(s_[i_]))
            ++i_;
    }
    bool atEnd() const { return i_ >= s_.size(); }
    size_t at() const { return i_; }

    // The name starting here (without moving past blanks first), or empty.
    std::string_view name() {
        if (i_ >= s_.size() || !startsName(s_[i_])) return {};
        const size_t from = i_;
        while (i_ < s_.size() && inName(s_[i_]))
            ++i_;
        return s_.substr(from, i_ - from);
    }
    // Compares a whole name, so "SELECTED" does not pass for "SELECT". On a mismatch the position
    // goes back to the start of the word, which can then be read as something else; the blanks
    // before it stay skipped.
    bool keyword(std::string_view word) {
        skipBlanks();
        const size_t from = i_;
        if (sameText(name(), word)) return true;
        i_ = from;
        return false;
    }
    bool take(char c) {
        skipBlanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // A name, or two joined by a ".", with the first of them in `first` when there are two.
    bool qualifiedName(std::string_view& first, std::string_view& last) {
        skipBlanks();
        first = {};
        last = name();
        if (last.empty()) return false;
        // The dot must touch both names. "a. b" fails here, while "a .b" and the third part of
        // "a.b.c" leave a dot unread, which plainSelect then rejects.
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            first = last;
            last = name();
            if (last.empty()) return false;
        }
        return true;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// With a double quote as the quote, the name a"b becomes "a""b". The comparison covers the whole
// quote string, so a quote of several characters works too.
std::string quoted(const std::string& name, std::string_view quote) {
    if (quote.empty()) return name;
    std::string out(quote);
    for (size_t i = 0; i < name.size();) {
        // A quote inside the name is doubled.
        if (name.compare(i, quote.size(), quote) == 0) {
            out.append(quote).append(quote);
            i += quote.size();
        } else {
            out += name[i++];
        }
    }
    out.append(quote);
    return out;
}

// The first column of every row of `sql`, as text.
std::vector<std::string> firstColumnOf(odbc::Connection& connection, const std::string& sql) {
    odbc::Statement q(connection);
    (void)q.execDirect(sql);
    std::vector<std::string> out;
    while (q.check(SQLFetch(q.handle()), true) != SQL_NO_DATA) {
        char name[512] = {};
        SQLLEN length = 0;
        q.check(SQLGetData(q.handle(), 1, SQL_C_CHAR, name, sizeof name, &length));
        // The length is that of the full value without its terminator, so 511 bytes is the longest
        // name that fits. A null, an empty or a truncated name drops the whole list, because
        // ordering by part of a key or by a wrong name is worse than leaving the query as it is.
        if (length <= 0 || length >= static_cast<SQLLEN>(sizeof name)) return {};
        out.emplace_back(name, static_cast<size_t>(length));
    }
    q.closeCursor();
    return out;
}

// The columns of the table's primary key in key order, as the catalog names them; none when it
// has no primary key (or the driver cannot tell).
std::vector<std::string> primaryKeyOf(TDatabase& database, const PlainSelect& select) {
    odbc::Connection& connection = engineConnection(database);
    // A query supplied by the driver profile takes precedence and must return the columns already
    // in key order, since its rows are not sorted here. SQLPrimaryKeys serves only when that query
    // is empty.
    if (const std::string query =
            driverProfile(database).primaryKeyQuery(select.schema, select.table);
        !query.empty())
        return firstColumnOf(connection, query);
    odbc::Statement keys(connection);
    auto* schema = reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.schema.c_str()));
    auto* table = reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.table.c_str()));
    // An unqualified table passes a null schema, not an empty string: to ODBC an empty string
    // means tables that have no schema.
    keys.check(SQLPrimaryKeys(keys.handle(), nullptr, 0, select.schema.empty() ? nullptr : schema,
                              select.schema.empty() ? 0 : SQL_NTS, table, SQL_NTS));
    // COLUMN_NAME (4) and KEY_SEQ (5) of each row.
    std::vector<std::pair<SQLSMALLINT, std::string>> found;
    for (;;) {
        if (keys.check(SQLFetch(keys.handle()), true) == SQL_NO_DATA) break;
        char name[512] = {};
        SQLLEN nameLength = 0;
        SQLSMALLINT sequence = 0;
        SQLLEN sequenceLength = 0;
        // Column 4 is fetched before column 5 because many ODBC drivers allow SQLGetData only in
        // ascending column order.
        keys.check(SQLGetData(keys.handle(), 4, SQL_C_CHAR, name, sizeof name, &nameLength));
        keys.check(SQLGetData(keys.handle(), 5, SQL_C_SSHORT, &sequence, 0, &sequenceLength));
        if (nameLength <= 0 || nameLength >= static_cast<SQLLEN>(sizeof name)) return {};
        found.emplace_back(sequenceLength == SQL_NULL_DATA ? 0 : sequence,
                           std::string(name, static_cast<size_t>(nameLength)));
    }
    keys.closeCursor();
    // Rows arriving as (2, B), (1, A) give A, B. The sort is stable, so rows whose sequence was
    // null, counted as 0, keep the order in which they arrived.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> columns;
    columns.reserve(found.size());
    for (auto& [sequence, name] : found)
        columns.push_back(std::move(name));
    return columns;
}

std::string identifierQuote(odbc::Connection& connection) {
    char quote[8] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection.handle(), SQL_IDENTIFIER_QUOTE_CHAR, quote,
                                  sizeof quote, &length)))
        return "\"";
    // ODBC reports a single blank when the data source does not support quoted identifiers. That
    // becomes an empty string, which makes quoted return names as they are.
    const std::string q(quote, static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)));
    return q == " " ? std::string() : q;
}

} // namespace

std::optional<PlainSelect> plainSelect(std::string_view text) {
    Scanner s(text);
    if (!s.keyword("SELECT")) return std::nullopt;
    if (!s.take('*')) {
        do {
            std::string_view first, last;
            // A keyword in a column's place is no column name: this stops "SELECT FROM T1" and
            // "SELECT a, FROM T1".
            if (!s.qualifiedName(first, last) || sameText(last, "FROM") ||
                sameText(last, "DISTINCT") || sameText(last, "ALL"))
                return std::nullopt;
        } while (s.take(','));
    }
    if (!s.keyword("FROM")) return std::nullopt;
    std::string_view schema, table;
    if (!s.qualifiedName(schema, table)) return std::nullopt;
    // The end is taken before the ";" and trailing blanks are read: for "SELECT * FROM T1 ;" it is
    // 16, just past "T1". The names are copied, since the views point into the caller's text.
    PlainSelect select{std::string(schema), std::string(table), s.at()};
    (void)s.take(';');
    s.skipBlanks();
    // Text left over may be an alias, a WHERE or a second statement. An ORDER BY can be put
    // straight after the table name only because nothing else follows it.
    if (!s.atEnd()) return std::nullopt;
    return select;
}

std::string orderedByKey(std::string_view text, const PlainSelect& select,
                         const std::vector<std::string>& keyColumns, std::string_view quote) {
    // The end in select must come from this same text, and keyColumns must not be empty, or the
    // result would stop at a bare ORDER BY. Key columns A and B on T1 give: SELECT * FROM T1 ORDER
    // BY "A", "B".
    std::string out(text.substr(0, select.end));
    out += " ORDER BY ";
    for (size_t i = 0; i < keyColumns.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(keyColumns[i], quote);
    }
    return out;
}

std::string keyOrderedText(TDatabase& database, const std::string& text) {
    // Parsing comes first, so a query that is not plain costs no trip to the catalog.
    const std::optional<PlainSelect> select = plainSelect(text);
    if (!select) return text;
    const std::vector<std::string> key = primaryKeyOf(database, *select);
    if (key.empty()) return text;
    return orderedByKey(text, *select, key, identifierQuote(engineConnection(database)));
}

} // namespace ax1
