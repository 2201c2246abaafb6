#include "updatesql.h"

#include "database_odbc.h"
#include "errors.h"
#include "odbc.h"
#include "text.h"
#include "utf16.h"
#include "value_types_odbc.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace ax1 {

namespace {

// The end of the character that starts at i: a UTF-8 lead byte takes its continuation bytes
// with it, so no byte inside a character can open a quote or end a name. A malformed sequence
// is passed over byte by byte.
size_t charEnd(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    size_t j = i + 1;
    while (j < s.size() && j < i + length && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
        ++j;
    return j;
}

bool endsName(char c) {
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// The storage a bound parameter points at; it must stay put until the statement has run.
struct ParamBuffer {
    std::string text;
    std::basic_string<SQLWCHAR> wide;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQLINTEGER integer = 0;
    SQLBIGINT bigint = 0;
    double real = 0;
    unsigned char bit = 0;
    SQLLEN indicator = 0;
};

// What one parameter is bound as.
struct Binding {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    SQLPOINTER data = nullptr;
    SQLLEN length = 0;
};

// A text, whole however long (a memo is never cut): UTF-8 bytes, or wide characters for a driver
// that would otherwise convert it through the process locale.
void bindText(Binding& b, ParamBuffer& buffer, const std::string& text, bool wide) {
    if (wide) {
        buffer.wide = toUtf16(text);
        b.cType = SQL_C_WCHAR;
        b.data = buffer.wide.data();
        b.length = static_cast<SQLLEN>(buffer.wide.size() * sizeof(SQLWCHAR));
        b.columnSize = std::max<SQLULEN>(1, buffer.wide.size());
    } else {
        buffer.text = text;
        b.cType = SQL_C_CHAR;
        b.data = buffer.text.data();
        b.length = static_cast<SQLLEN>(buffer.text.size());
        b.columnSize = std::max<SQLULEN>(1, buffer.text.size());
    }
}

} // namespace

ParsedStatement parseParams(std::string_view s) {
    ParsedStatement out;
    out.text.reserve(s.size());
    char quote = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const size_t j = charEnd(s, i);
            out.text.append(s.substr(i, j - i));
            i = j;
        } else if (quote != 0) {
            if (c == quote) quote = 0;
            out.text += c;
            ++i;
        } else if (isQuote(c)) {
            quote = c;
            out.text += c;
            ++i;
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            out.text += ':';
            i += 2;
        } else if (c == ':') {
            size_t j = i + 1;
            while (j < s.size() && !endsName(s[j]))
                j = charEnd(s, j);
            out.params.emplace_back(s.substr(i + 1, j - i - 1));
            out.text += '?';
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

// The statement query of one kind: its positional text and parameters, and the statement
// prepared on the row set's connection. While prepared it is one of the connection's holders.
class TStatementQuery : public DatabaseHolder {
public:
    TStatementQuery(std::string sessionName, std::string databaseName)
        : sessionName_(std::move(sessionName)), databaseName_(std::move(databaseName)) {}
    ~TStatementQuery() override { unprepare(); }
    TStatementQuery(const TStatementQuery&) = delete;
    TStatementQuery& operator=(const TStatementQuery&) = delete;

    // A new text drops the old parameters (their values with them) and the prepared statement.
    void setText(const std::string& joined) {
        unprepare();
        ParsedStatement parsed = parseParams(joined);
        text_ = std::move(parsed.text);
        params_.clear();
        for (std::string& name : parsed.params)
            params_.push_back(TParam{std::move(name), std::nullopt, Value{}, false});
    }

    const std::string& text() const { return text_; }
    std::vector<TParam>& params() { return params_; }
    const std::vector<TParam>& params() const { return params_; }
    bool prepared() const { return statement_.has_value(); }
    int prepareCount() const { return prepareCount_; }
    long rowsAffected() const { return rowsAffected_; }

    void prepare() {
        if (statement_) return;
        if (text_.size() < 2) throw EDatabaseError("No SQL statement available");
        TDatabase& database = openDatabaseFor(sessionName_, databaseName_, this);
        try {
            statement_.emplace(engineConnection(database));
            statement_->prepare(text_);
        } catch (...) {
            statement_.reset();
            database.removeHolder(this);
            throw;
        }
        database_ = &database;
        texts_ = engineTexts(database);
        ++prepareCount_;
    }

    void unprepare() noexcept {
        statement_.reset();
        if (TDatabase* database = std::exchange(database_, nullptr)) database->removeHolder(this);
    }

    // The statement handle goes before the connection disconnects (a handle freed after that
    // has crashed the driver manager).
    void connectionClosing() noexcept override { unprepare(); }

    // Prepares when needed, binds every parameter in list order, runs the statement and
    // returns the number of rows it changed (-1 when that cannot be read).
    long execute() {
        prepare();
        odbc::Statement& statement = *statement_;
        std::vector<ParamBuffer> buffers(params_.size());
        struct ResetParams {
            odbc::Statement& s;
            ~ResetParams() { s.resetParams(); }
        } resetParams{statement};
        statement.resetParams();
        for (size_t i = 0; i < params_.size(); ++i)
            bind(statement, static_cast<SQLUSMALLINT>(i + 1), params_[i], buffers[i], texts_.wide);

        rowsAffected_ = -1;
        // A searched UPDATE or DELETE that matches nothing answers SQL_NO_DATA: no row changed.
        const SQLRETURN rc = statement.execute();
        long rows = 0;
        if (rc != SQL_NO_DATA) {
            try {
                rows = static_cast<long>(statement.rowCount());
            } catch (const EDatabaseError&) {
                rows = -1;
            }
        }
        statement.closeCursor();
        rowsAffected_ = rows;
        return rows;
    }

private:
    static void bind(odbc::Statement& statement, SQLUSMALLINT number, const TParam& param,
                     ParamBuffer& buffer, bool wide) {
        if (!param.dataType)
            throw EDatabaseError(format("No value for parameter '%s'", {param.name}));
        Binding b;
        b.sqlType = parameterSqlType(*param.dataType);
        b.cType = parameterCType(*param.dataType);
        b.data = &buffer.integer;
        if (b.sqlType == SQL_TYPE_TIMESTAMP) {
            b.columnSize = kTimestampColumnSize;
            b.digits = kTimestampDigits;
        }
        const bool textType = b.sqlType == SQL_VARCHAR || b.sqlType == SQL_LONGVARCHAR;

        // The C type follows the value held: one of the parameter's kind, a string given to a
        // parameter of another kind, or a value as stored, which goes back in its own form.
        if (isNull(param.value)) {
            buffer.indicator = SQL_NULL_DATA;
        } else if (const auto* text = std::get_if<std::string>(&param.value)) {
            const SQLSMALLINT sqlType = b.sqlType;
            bindText(b, buffer, *text, wide);
            if (!textType) b.sqlType = sqlType, b.columnSize = std::max(b.columnSize, SQLULEN{1});
        } else if (const auto* t = std::get_if<TDateTime>(&param.value)) {
            buffer.timestamp = toTimestamp(*t);
            b.cType = SQL_C_TYPE_TIMESTAMP;
            b.data = &buffer.timestamp;
            b.length = sizeof buffer.timestamp;
            b.columnSize = kTimestampColumnSize;
            b.digits = kTimestampDigits;
        } else if (const auto* flag = std::get_if<bool>(&param.value)) {
            buffer.bit = *flag ? 1 : 0;
            b.cType = SQL_C_BIT;
            b.data = &buffer.bit;
            b.length = sizeof buffer.bit;
        } else if (const auto* n = std::get_if<int32_t>(&param.value)) {
            buffer.integer = *n;
            b.cType = SQL_C_SLONG;
            b.data = &buffer.integer;
            b.length = sizeof buffer.integer;
            if (b.sqlType == SQL_INTEGER) b.columnSize = 10;
        } else if (const auto* stored = std::get_if<StoredValue>(&param.value)) {
            bindStored(b, buffer, param, *stored, wide, textType);
        }
        if (buffer.indicator != SQL_NULL_DATA) buffer.indicator = b.length;
        statement.check(SQLBindParameter(statement.handle(), number, SQL_PARAM_INPUT, b.cType,
                                         b.sqlType, b.columnSize, b.digits, b.data, b.length,
                                         &buffer.indicator));
    }

    // A value as stored goes back as it came: a text as that text (the database makes it the
    // column's type again, as it did when it gave it), a blob as bytes, a number as a number.
    static void bindStored(Binding& b, ParamBuffer& buffer, const TParam& param,
                           const StoredValue& v, bool wide, bool textType) {
        using Storage = StoredValue::Storage;
        b.digits = 0;
        switch (v.storage) {
        case Storage::Text: {
            const SQLSMALLINT sqlType = textType ? b.sqlType : SQL_VARCHAR;
            bindText(b, buffer, v.bytes, wide);
            b.sqlType = sqlType;
            return;
        }
        case Storage::Blob:
            buffer.text = v.bytes;
            b.cType = SQL_C_BINARY;
            b.sqlType = SQL_LONGVARBINARY;
            b.data = buffer.text.data();
            b.length = static_cast<SQLLEN>(buffer.text.size());
            b.columnSize = std::max<SQLULEN>(1, buffer.text.size());
            return;
        case Storage::Integer:
            buffer.bigint = std::strtoll(v.bytes.c_str(), nullptr, 10);
            b.cType = SQL_C_SBIGINT;
            b.sqlType = SQL_BIGINT;
            b.data = &buffer.bigint;
            b.length = sizeof buffer.bigint;
            b.columnSize = 19;
            return;
        case Storage::Real:
            buffer.real = std::strtod(v.bytes.c_str(), nullptr);
            b.cType = SQL_C_DOUBLE;
            b.sqlType = SQL_DOUBLE;
            b.data = &buffer.real;
            b.length = sizeof buffer.real;
            b.columnSize = 15;
            return;
        case Storage::Unknown:
            break;
        }
        throw EDatabaseError(format("The database driver could not read the stored value of %s "
                                    "(it gave '%s'), so it cannot be written back unchanged",
                                    {param.name, v.bytes}));
    }

    std::string sessionName_;
    std::string databaseName_;
    std::string text_;
    std::vector<TParam> params_;
    TDatabase* database_ = nullptr;
    EngineTexts texts_;
    std::optional<odbc::Statement> statement_;
    int prepareCount_ = 0;
    long rowsAffected_ = 0;
};

TUpdateSQL::TUpdateSQL(std::string name) : name_(std::move(name)) {
    for (UpdateKind kind : {UpdateKind::ukModify, UpdateKind::ukInsert, UpdateKind::ukDelete})
        lines_[index(kind)].onChange = [this, kind] { linesChanged(kind); };
}

TUpdateSQL::~TUpdateSQL() {
    // Statement queries first: they leave the connection's holders while it still knows them.
    for (auto& q : queries_)
        q.reset();
    if (TQuery* ds = dataSet(); ds != nullptr && ds->updateObject() == this) {
        try {
            ds->setUpdateObject(nullptr);
        } catch (...) {
        }
    }
}

void TUpdateSQL::linesChanged(UpdateKind kind) {
    if (auto& q = queries_[index(kind)]) q->setText(lines_[index(kind)].text());
}

TStatementQuery& TUpdateSQL::query(UpdateKind kind) {
    auto& q = queries_[index(kind)];
    if (!q) {
        // The statement runs on the row set's own connection, inside its transaction.
        const TQuery* ds = dataSet();
        q = std::make_unique<TStatementQuery>(ds ? ds->sessionName : std::string(),
                                              ds ? ds->databaseName : std::string());
        q->setText(lines_[index(kind)].text());
    }
    return *q;
}

void TUpdateSQL::setParams(UpdateKind kind) {
    TStatementQuery& q = query(kind);
    const TQuery* ds = dataSet();
    for (TParam& param : q.params()) {
        std::string_view fieldName = param.name;
        const bool wantOld = startsWithText(fieldName, "OLD_");
        if (wantOld) fieldName.remove_prefix(4);
        const TField* field = ds ? ds->findField(std::string(fieldName)) : nullptr;
        if (field == nullptr) continue; // stays as it was: without a type it fails at the run

        std::optional<Value> value = wantOld ? field->oldValue() : field->newValue();
        // A new value that is absent (a deleted row has none) falls back to the old one.
        if (!wantOld && !value) value = field->oldValue();
        param.dataType = parameterKind(field->kind(), field->size());
        param.value = value ? std::move(*value) : Value{};
        param.hasValue = true;
    }
}

void TUpdateSQL::execSQL(UpdateKind kind) {
    if (query(kind).execute() != 1) throw EDatabaseError("Update failed");
}

void TUpdateSQL::apply(UpdateKind kind) {
    setParams(kind);
    execSQL(kind);
}

bool TUpdateSQL::hasStatementQuery(UpdateKind kind) const {
    return queries_[index(kind)] != nullptr;
}

std::string TUpdateSQL::statementText(UpdateKind kind) const {
    const auto& q = queries_[index(kind)];
    return q ? q->text() : std::string();
}

const std::vector<TParam>& TUpdateSQL::params(UpdateKind kind) const {
    static const std::vector<TParam> kNone;
    const auto& q = queries_[index(kind)];
    return q ? q->params() : kNone;
}

bool TUpdateSQL::prepared(UpdateKind kind) const {
    const auto& q = queries_[index(kind)];
    return q && q->prepared();
}

int TUpdateSQL::prepareCount(UpdateKind kind) const {
    const auto& q = queries_[index(kind)];
    return q ? q->prepareCount() : 0;
}

long TUpdateSQL::rowsAffected(UpdateKind kind) const {
    const auto& q = queries_[index(kind)];
    return q ? q->rowsAffected() : 0;
}

} // namespace ax1
