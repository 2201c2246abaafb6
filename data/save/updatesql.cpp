#include "data/save/updatesql.h"

#include "data/hooks/shell_hooks.h"
#include "data/save/conflict_check.h"
#include "data/save/param_binding.h"

#include "data/core/errors.h"
#include "data/core/text.h"
#include "data/core/utf16.h"
#include "data/core/utf8.h"
#include "data/engine/odbc/database_odbc.h"
#include "data/engine/odbc/odbc.h"
#include "data/engine/odbc/value_types_odbc.h"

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
    return i + decodeUtf8(s, i).length;
}

bool endsName(char c) {
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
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
        buffers_.clear();
        if (TDatabase* database = std::exchange(database_, nullptr)) database->removeHolder(this);
    }

    // The statement handle goes before the connection disconnects (a handle freed after that
    // has crashed the driver manager).
    void connectionClosing() noexcept override { unprepare(); }
    // A connection made again: prepared again at the next run.
    void connectionReset() noexcept override { unprepare(); }

    // Prepares when needed, binds every parameter in list order, runs the statement and
    // returns the number of rows it changed (-1 when that cannot be read).
    long execute() {
        prepare();
        odbc::Statement& statement = *statement_;
        // The buffers stay bound for the statement's life: a run binds again only a parameter
        // whose value no longer fits its binding (another type, a longer text).
        if (buffers_.size() != params_.size()) {
            statement.resetParams();
            buffers_ = std::vector<ParamBuffer>(params_.size());
        }
        for (size_t i = 0; i < params_.size(); ++i)
            bindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), params_[i], buffers_[i],
                          texts_.wide);

        rowsAffected_ = -1;
        // A searched UPDATE or DELETE that matches nothing answers SQL_NO_DATA: no row changed.
        // A statement waiting for a row another transaction holds stops when the operator
        // cancels the save.
        std::optional<CancelScope> cancel;
        if (WorkProgress* work = currentWork())
            cancel.emplace(*work, statement.canceller(), statement.connection().dropper());
        const SQLRETURN rc = statement.execute();
        cancel.reset();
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
    std::string sessionName_;
    std::string databaseName_;
    std::string text_;
    std::vector<TParam> params_;
    TDatabase* database_ = nullptr;
    EngineTexts texts_;
    std::optional<odbc::Statement> statement_;
    std::vector<ParamBuffer> buffers_; // bound to statement_'s parameters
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

void TUpdateSQL::setConflictCheck(std::string table, std::string keyField) {
    checkTable_ = std::move(table);
    checkKey_ = std::move(keyField);
}

ConflictCheckSettings TUpdateSQL::checkSettings() const {
    // The columns each statement writes: the fields its parameters take new values from.
    const auto written = [&](UpdateKind kind) {
        std::vector<std::string> fields;
        for (const std::string& name : parseParams(lines_[index(kind)].text()).params)
            if (!startsWithText(name, "OLD_")) fields.push_back(name);
        return fields;
    };
    return {checkTable_, checkKey_, written(UpdateKind::ukModify), written(UpdateKind::ukInsert)};
}

void TUpdateSQL::beforeApply(const std::vector<PendingChange>& changes) {
    found_.clear();
    checked_.clear();
    applying_ = 0;
    TQuery* ds = dataSet();
    if (checkTable_.empty() || ds == nullptr || ds->database() == nullptr) return;
    found_ = checkConflicts(*ds->database(), *ds, checkSettings(), changes, &checked_);
}

void TUpdateSQL::afterApply(const std::vector<PendingChange>& changes,
                            std::vector<std::vector<Value>>& stored) {
    std::vector<std::vector<Value>> checked = std::exchange(checked_, {});
    TQuery* ds = dataSet();
    if (checkTable_.empty() || ds == nullptr || ds->database() == nullptr) return;
    const ConflictCheckSettings settings = checkSettings();
    stored = readInserted(*ds->database(), *ds, settings, changes);
    std::vector<size_t> modifyColumns;
    for (const std::string& name : settings.modifyWrites)
        if (const TField* f = ds->findField(name))
            modifyColumns.push_back(static_cast<size_t>(f->index()));
    for (size_t i = 0; i < changes.size() && i < checked.size(); ++i) {
        if (changes[i].kind != UpdateKind::ukModify || checked[i].empty()) continue;
        // Locked since the check read it: the table holds that row, with what the statement
        // wrote.
        stored[i] = std::move(checked[i]);
        for (const size_t f : modifyColumns)
            stored[i][f] = (*changes[i].newValues)[f];
    }
}

std::optional<bool> TUpdateSQL::appliedInTable(const std::vector<PendingChange>& changes) {
    TQuery* ds = dataSet();
    if (checkTable_.empty() || ds == nullptr || ds->database() == nullptr) return std::nullopt;
    return changesInTable(*ds->database(), *ds, checkSettings(), changes);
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
        // The value as read where the driver could not give it whole: the table's, as the check
        // found it.
        if (applying_ < found_.size() && value)
            for (const auto& [index, stored] : found_[applying_])
                if (index == field->index() && (wantOld || *value == field->oldValue()))
                    value = stored;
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
    ++applying_;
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
