#include "dataset.h"

#include "rowstore.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace ax1 {

// ---------------------------------------------------------------------------------------------
// The application error report hook.

namespace {
ErrorReportHook& errorReportHook() {
    static ErrorReportHook hook;
    return hook;
}
} // namespace

void setApplicationErrorReport(ErrorReportHook hook) {
    errorReportHook() = std::move(hook);
}

void reportApplicationError(const std::exception& e) {
    if (errorReportHook()) errorReportHook()(e);
}

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::clear() {
    if (lines_.empty()) return; // clearing an empty text is no change
    lines_.clear();
    if (onChange) onChange();
}

void TStrings::add(std::string line) {
    lines_.push_back(std::move(line));
    if (onChange) onChange();
}

std::string TStrings::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(std::string name) : name_(std::move(name)) {}

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->detachDataSource(this);
}

void TDataSource::setDataSet(TQuery* dataSet) {
    if (dataSet_ == dataSet) return;
    if (dataSet_) dataSet_->detachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->attachDataSource(this);
    notify([](TDataLink& l) { l.stateChanged(); });
}

void TDataSource::addLink(TDataLink* link) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::removeLink(TDataLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void TDataSource::edit() {
    if (autoEdit && dataSet_ && dataSet_->state() == DataSetState::dsBrowse) dataSet_->edit();
}

DataSetState TDataSource::state() const {
    return dataSet_ ? dataSet_->state() : DataSetState::dsInactive;
}

template <typename F> void TDataSource::notify(F&& f) {
    if (!enabled) return;
    // A link may remove itself while hearing a notification: walk a copy.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) f(*link);
}

// ---------------------------------------------------------------------------------------------
// TQuery storage

namespace {

constexpr size_t npos = std::numeric_limits<size_t>::max();
constexpr uint32_t kNoChange = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kDeleted = 1;

EDatabaseError prefixed(const std::string& component, const std::string& message) {
    return EDatabaseError(componentMessage(component, message));
}

} // namespace

struct TQuery::Impl {
    // One row as stored. `data` is the encoding of the row's values as read (nullptr for a row
    // appended since the last commit of the cache).
    struct Slot {
        const uint8_t* data = nullptr;
        uint32_t change = kNoChange;
        uint32_t flags = 0;
    };
    struct Change {
        UpdateKind kind = UpdateKind::ukModify;
        size_t slot = 0;
        std::vector<Value> newValues; // empty for ukDelete
        bool active = true;
    };

    RowCodec codec;
    Arena arena;
    std::vector<Slot> slots;
    size_t readCount = 0; // slots below this index count as read; above, appended since
    size_t liveCount = 0; // slots not deleted
    std::vector<Change> changes;
    size_t activeChanges = 0;

    // Current position: a slot index, npos for none, or slots.size() for the unposted new row.
    size_t cur = npos;
    std::vector<Value> curValues;

    // While a cached change is being applied: the change and its old values.
    const Change* applying = nullptr;
    std::vector<Value> applyingOld;

    std::string scratch;
    std::vector<char> buf = std::vector<char>(8192);

    // A result column that a field reads, as the open found it described.
    struct ReadColumn {
        SQLUSMALLINT number = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        FieldKind kind = FieldKind::String;
    };
    // Reads the whole result of `stmt` (just run with the query text `sql`) into the store,
    // every value whole; the caller closes the cursor of `stmt`. `valuesAsText`: the driver
    // keeps every value as text, so the block fetch asks for texts and reads numbers, flags and
    // timestamps itself (see readBlocks).
    void readAll(odbc::Statement& stmt, const std::string& sql,
                 const std::vector<ReadColumn>& columns, bool valuesAsText);
    // Block fetch into column-wise bound buffers. False, with nothing kept, when a value did not
    // fit its buffer, a text was not in the one form this reading takes, or the driver could not
    // deliver a row of a block.
    bool readBlocks(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                    bool valuesAsText);
    // SQLFetch one row at a time, SQLGetData for every value, texts in pieces of any length.
    void readRows(odbc::Statement& stmt, const std::vector<ReadColumn>& columns);
    // Reads a text or binary column whole with SQLGetData in pieces; false for null.
    bool getText(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType, std::string& out);
    // Written by the driver on every block fetch: members, so that they outlive any fetch made
    // on the statement.
    SQLULEN blockFetched = 0;
    std::vector<SQLUSMALLINT> blockStatus;

    void clear() {
        arena.clear();
        slots.clear();
        slots.shrink_to_fit();
        changes.clear();
        readCount = liveCount = activeChanges = 0;
        cur = npos;
        curValues.clear();
        applying = nullptr;
    }

    bool live(size_t i) const { return i < slots.size() && !(slots[i].flags & kDeleted); }

    size_t nextLive(size_t from) const { // first live slot at or after `from`
        for (size_t i = from; i < slots.size(); ++i)
            if (!(slots[i].flags & kDeleted)) return i;
        return npos;
    }
    size_t priorLive(size_t before) const { // last live slot before `before`
        for (size_t i = std::min(before, slots.size()); i-- > 0;)
            if (!(slots[i].flags & kDeleted)) return i;
        return npos;
    }

    // The values of a slot with its cached change applied.
    void valuesOf(size_t i, std::vector<Value>& out) const {
        const Slot& s = slots[i];
        if (s.change != kNoChange) {
            const Change& c = changes[s.change];
            if (c.active && c.kind != UpdateKind::ukDelete) {
                out = c.newValues;
                return;
            }
        }
        if (s.data)
            codec.decode(s.data, out);
        else
            out.assign(codec.fieldCount(), Value{});
    }

    Change* changeOf(size_t i) {
        const Slot& s = slots[i];
        if (s.change == kNoChange || !changes[s.change].active) return nullptr;
        return &changes[s.change];
    }

    uint32_t addChange(UpdateKind kind, size_t slot, std::vector<Value> values) {
        changes.push_back(Change{kind, slot, std::move(values), true});
        ++activeChanges;
        return static_cast<uint32_t>(changes.size() - 1);
    }
};

TDataSetUpdateObject::~TDataSetUpdateObject() {
    if (dataSet_) dataSet_->setUpdateObject(nullptr);
}

// ---------------------------------------------------------------------------------------------
// TQuery

TQuery::TQuery(std::string name) : name_(std::move(name)), d_(std::make_unique<Impl>()) {
    sql_.onChange = [this] { close(); };
}

TQuery::~TQuery() {
    close();
    if (updateObject_) updateObject_->dataSet_ = nullptr;
    for (TDataSource* ds : dataSources_)
        ds->dataSet_ = nullptr;
}

void TQuery::addField(std::unique_ptr<TField> field) {
    field->setOwner(this);
    fields_.push_back(std::move(field));
}

TField* TQuery::findField(const std::string& fieldName) const {
    for (const auto& f : fields_)
        if (sameText(f->fieldName(), fieldName)) return f.get();
    return nullptr;
}

void TQuery::attachDataSource(TDataSource* ds) {
    if (std::find(dataSources_.begin(), dataSources_.end(), ds) == dataSources_.end())
        dataSources_.push_back(ds);
}

void TQuery::detachDataSource(TDataSource* ds) {
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), ds),
                       dataSources_.end());
}

bool TQuery::isEmpty() const {
    return d_->liveCount == 0 && state_ != DataSetState::dsInsert;
}

bool TQuery::hasCurrentRow() const {
    return active() && d_->cur != npos;
}

void TQuery::checkActive() const {
    if (!active()) throw prefixed(name_, "Cannot perform this operation on a closed dataset");
}

// --- notifications ---

template <typename F> void TQuery::notifyLinks(F&& f) {
    // A data source may leave the row set while its links hear a notification: walk a copy.
    for (TDataSource* ds : std::vector<TDataSource*>(dataSources_))
        ds->notify(f);
}

void TQuery::notifyState() {
    notifyLinks([](TDataLink& l) { l.stateChanged(); });
}

void TQuery::notifyDataSetChanged() {
    notifyLinks([](TDataLink& l) { l.dataSetChanged(); });
}

void TQuery::notifyUpdateData() {
    notifyLinks([](TDataLink& l) { l.updateData(); });
}

void TQuery::setState(DataSetState s) {
    state_ = s;
    modified_ = false;
    notifyState();
}

// --- settings ---

void TQuery::setCachedUpdates(bool value) {
    if (value == cachedUpdates_) return;
    if (!active()) {
        cachedUpdates_ = value;
        return;
    }
    leavingRowCheck();
    if (!value) {
        // Ending the cache drops every cached change.
        cancelUpdates();
    }
    cachedUpdates_ = value;
    reRead();
}

void TQuery::setUpdateObject(TDataSetUpdateObject* value) {
    if (value == updateObject_) return;
    if (updateObject_) updateObject_->dataSet_ = nullptr;
    if (value) {
        if (value->dataSet_ && value->dataSet_ != this) value->dataSet_->updateObject_ = nullptr;
        value->dataSet_ = this;
    }
    updateObject_ = value;
}

// --- open and close ---

namespace {

// Which field kinds accept which ODBC column types, and the type names of the mismatch message.
bool accepts(FieldKind kind, SQLSMALLINT type) {
    switch (kind) {
    case FieldKind::Integer:
        return type == SQL_SMALLINT || type == SQL_INTEGER || type == SQL_TINYINT;
    case FieldKind::String:
        return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR ||
               type == SQL_WVARCHAR || type == SQL_GUID;
    case FieldKind::DateTime:
        return type == SQL_TYPE_DATE || type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP ||
               type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP;
    case FieldKind::Boolean:
        return type == SQL_BIT;
    case FieldKind::Memo:
        return type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
    }
    return false;
}

} // namespace

std::string columnTypeName(SQLSMALLINT type) {
    switch (type) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
        return "Smallint";
    case SQL_INTEGER:
        return "Integer";
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return "String";
    case SQL_GUID:
        return "Guid";
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return "Date";
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return "Time";
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return "DateTime";
    case SQL_BIT:
        return "Boolean";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return "Memo";
    case SQL_LONGVARBINARY:
        return "Blob";
    case SQL_BIGINT:
        return "Largeint";
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return "BCD";
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return "Float";
    case SQL_BINARY:
        return "Bytes";
    case SQL_VARBINARY:
        return "VarBytes";
    default:
        return "Unknown";
    }
}

bool TQuery::Impl::getText(odbc::Statement& stmt, SQLUSMALLINT col, SQLSMALLINT cType,
                           std::string& out) {
    out.clear();
    const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = stmt.check(SQLGetData(stmt.handle(), col, cType, buf.data(),
                                                   static_cast<SQLLEN>(buf.size()), &ind),
                                        true);
        if (rc == SQL_NO_DATA) return true; // every piece has been read
        if (ind == SQL_NULL_DATA) return false;
        const SQLLEN room = static_cast<SQLLEN>(buf.size()) - terminator;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room)) {
            out.append(buf.data(), static_cast<size_t>(room)); // one piece; more follows
            if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) > buf.size() * 2)
                buf.resize(std::min<size_t>(static_cast<size_t>(ind) + 1, size_t{1} << 20));
            continue;
        }
        out.append(buf.data(), static_cast<size_t>(ind));
        return true;
    }
}

namespace {

// Rows a block fetch asks for: large enough to spend few driver-manager calls per row, small
// enough that the buffers stay in the caches (about 0.8 MiB for G_DATA1).
constexpr SQLULEN kBlockRows = 512;
// Bytes bound for a memo in a block fetch. A longer value sends the whole read row by row.
constexpr SQLLEN kMemoBuffer = 1024;

SQLSMALLINT textCType(SQLSMALLINT sqlType) {
    return sqlType == SQL_LONGVARBINARY ? SQL_C_BINARY : SQL_C_CHAR;
}

TDateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    // The fraction counts nanoseconds; the row keeps microseconds.
    const CivilDateTime c{ts.year,
                          ts.month,
                          ts.day,
                          ts.hour,
                          ts.minute,
                          ts.second,
                          static_cast<int>(ts.fraction / 1000)};
    return toDateTime(c);
}

// Readers of the texts the SQLite driver holds. Each takes only the plain form in which the
// driver's own conversion gives the same value; anything else answers false and the result is
// read again with the driver converting (which has rules of its own for the rest: a stored
// "12.7" reads as 12, "true" as a set flag, an impossible date as null).

// Exactly n decimal digits at p.
bool digits(const char*& p, const char* end, int n, int& out) {
    if (end - p < n) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    out = v;
    return true;
}

bool parseInteger(const char* p, size_t n, int32_t& out) {
    const char* end = p + n;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    if (p == end || end - p > 10) return false;
    int64_t v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseFlag(const char* p, size_t n, bool& out) {
    if (n != 1 || (*p != '0' && *p != '1')) return false;
    out = *p == '1';
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" or that with "." and 1 to 9 digits of
// fraction, a real date and time of day.
bool parseTimestamp(const char* p, size_t n, TDateTime& out) {
    const char* end = p + n;
    CivilDateTime c;
    c.hour = c.minute = c.second = 0;
    auto sep = [&](char ch) { return p < end && *p++ == ch; };
    if (!digits(p, end, 4, c.year) || !sep('-') || !digits(p, end, 2, c.month) || !sep('-') ||
        !digits(p, end, 2, c.day))
        return false;
    if (p < end) {
        if (!sep(' ') || !digits(p, end, 2, c.hour) || !sep(':') || !digits(p, end, 2, c.minute))
            return false;
        if (p < end && (!sep(':') || !digits(p, end, 2, c.second))) return false;
        if (p < end) {
            if (!sep('.') || p == end || end - p > 9) return false;
            int nanos = 0, scale = 100000000;
            for (; p < end; ++p, scale /= 10) {
                if (*p < '0' || *p > '9') return false;
                nanos += (*p - '0') * scale;
            }
            c.microsecond = nanos / 1000;
        }
    }
    if (!isValidCivil(c)) return false;
    out = toDateTime(c);
    return true;
}

} // namespace

void TQuery::Impl::readAll(odbc::Statement& stmt, const std::string& sql,
                           const std::vector<ReadColumn>& columns, bool valuesAsText) {
    // PostgreSQL reports the row count of a result (SQLite reports 0): room for every slot at once.
    const SQLLEN expected = stmt.rowCount();
    if (expected > 0) slots.reserve(static_cast<size_t>(expected));
    if (!readBlocks(stmt, columns, valuesAsText)) {
        // Start over and read the result anew row by row, so the rows held are all of one run
        // of the query and every value is whole. On a statement of its own: the SQLite driver
        // (StepAPI=1) runs a statement whose cursor was closed part way on from where that
        // cursor stood.
        arena.clear();
        slots.clear();
        stmt.closeCursor();
        odbc::Statement again(stmt.connection());
        (void)again.execDirect(sql);
        readRows(again, columns);
        again.closeCursor();
    }
    readCount = liveCount = slots.size();
}

bool TQuery::Impl::readBlocks(odbc::Statement& stmt, const std::vector<ReadColumn>& columns,
                              bool valuesAsText) {
    struct Buffer {
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLLEN width = 0; // bytes of one row's value
        SQLLEN room = 0;  // bytes of text that fit (the terminator of SQL_C_CHAR excluded)
        std::vector<char> data;
        std::vector<SQLLEN> indicator;
    };
    std::vector<Buffer> buffers(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        Buffer& b = buffers[i];
        if (valuesAsText && columns[i].kind != FieldKind::String &&
            columns[i].kind != FieldKind::Memo) {
            b.cType = SQL_C_CHAR;
            b.width = 32; // every plain form fits; a longer text is not one
            b.room = b.width - 1;
            b.data.resize(static_cast<size_t>(b.width) * kBlockRows);
            b.indicator.resize(kBlockRows);
            continue;
        }
        switch (columns[i].kind) {
        case FieldKind::Integer:
            b.cType = SQL_C_SLONG;
            b.width = sizeof(SQLINTEGER);
            break;
        case FieldKind::DateTime:
            b.cType = SQL_C_TYPE_TIMESTAMP;
            b.width = sizeof(SQL_TIMESTAMP_STRUCT);
            break;
        case FieldKind::Boolean:
            b.cType = SQL_C_BIT;
            b.width = 1;
            break;
        case FieldKind::String:
        case FieldKind::Memo: {
            b.cType = textCType(columns[i].type);
            // Column sizes count characters, and a character takes up to 4 bytes of UTF-8.
            const SQLULEN size = columns[i].size;
            b.width = columns[i].kind == FieldKind::String && size > 0 && size <= 4096
                          ? static_cast<SQLLEN>(4 * size + 1)
                          : kMemoBuffer;
            b.room = b.cType == SQL_C_CHAR ? b.width - 1 : b.width;
            break;
        }
        }
        b.data.resize(static_cast<size_t>(b.width) * kBlockRows);
        b.indicator.resize(kBlockRows);
    }
    blockStatus.assign(kBlockRows, SQL_ROW_NOROW);
    blockFetched = 0;

    const SQLHSTMT h = stmt.handle();
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0));
    stmt.check(
        SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlockRows), 0));
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, blockStatus.data(), 0));
    stmt.check(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &blockFetched, 0));
    for (size_t i = 0; i < columns.size(); ++i) {
        Buffer& b = buffers[i];
        stmt.check(
            SQLBindCol(h, columns[i].number, b.cType, b.data.data(), b.width, b.indicator.data()));
    }
    // The buffers go with this call: no fetch after it may write into them.
    struct Unbind {
        odbc::Statement& s;
        ~Unbind() { s.unbind(); }
    } unbind{stmt};

    for (;;) {
        const SQLRETURN rc = stmt.check(SQLFetch(h), true);
        if (rc == SQL_NO_DATA) return true;
        // A driver may deliver fewer rows than asked for; never more than there is room for.
        const SQLULEN rows = std::min(blockFetched, kBlockRows);
        for (SQLULEN r = 0; r < rows; ++r) {
            const SQLUSMALLINT status = blockStatus[r];
            if (status == SQL_ROW_NOROW) continue;
            if (status == SQL_ROW_ERROR) return false; // read again row by row: its error shows
            RowCodec::Writer w(codec, scratch);
            for (size_t i = 0; i < buffers.size(); ++i) {
                const Buffer& b = buffers[i];
                const SQLLEN ind = b.indicator[r];
                if (ind == SQL_NULL_DATA) {
                    w.null(i);
                    continue;
                }
                const char* p = b.data.data() + static_cast<size_t>(b.width) * r;
                if (b.cType == SQL_C_CHAR && columns[i].kind != FieldKind::String &&
                    columns[i].kind != FieldKind::Memo) {
                    if (ind < 0 || ind > b.room) return false;
                    const size_t n = static_cast<size_t>(ind);
                    int32_t integer = 0;
                    bool flag = false;
                    TDateTime time{};
                    if (columns[i].kind == FieldKind::Integer && parseInteger(p, n, integer))
                        w.integer(i, integer);
                    else if (columns[i].kind == FieldKind::Boolean && parseFlag(p, n, flag))
                        w.boolean(i, flag);
                    else if (columns[i].kind == FieldKind::DateTime && parseTimestamp(p, n, time))
                        w.dateTime(i, time);
                    else
                        return false;
                    continue;
                }
                switch (columns[i].kind) {
                case FieldKind::Integer: {
                    SQLINTEGER v;
                    std::memcpy(&v, p, sizeof v);
                    w.integer(i, v);
                    break;
                }
                case FieldKind::DateTime: {
                    SQL_TIMESTAMP_STRUCT ts;
                    std::memcpy(&ts, p, sizeof ts);
                    w.dateTime(i, fromTimestamp(ts));
                    break;
                }
                case FieldKind::Boolean:
                    w.boolean(i, *p != 0);
                    break;
                case FieldKind::String:
                case FieldKind::Memo:
                    // Cut: the rest cannot be read inside a block (the SQLite driver offers no
                    // SQLGetData there).
                    if (ind == SQL_NO_TOTAL || ind > b.room || ind < 0) return false;
                    w.text(i, p, static_cast<size_t>(ind));
                    break;
                }
            }
            slots.push_back(Slot{arena.store(scratch), kNoChange, 0});
        }
    }
}

void TQuery::Impl::readRows(odbc::Statement& stmt, const std::vector<ReadColumn>& columns) {
    std::string text;
    for (;;) {
        const SQLRETURN rc = stmt.check(SQLFetch(stmt.handle()), true);
        if (rc == SQL_NO_DATA) break;
        RowCodec::Writer w(codec, scratch);
        for (size_t i = 0; i < columns.size(); ++i) {
            const SQLUSMALLINT col = columns[i].number;
            SQLLEN ind = 0;
            switch (columns[i].kind) {
            case FieldKind::Integer: {
                SQLINTEGER v = 0;
                stmt.check(SQLGetData(stmt.handle(), col, SQL_C_SLONG, &v, 0, &ind));
                if (ind == SQL_NULL_DATA)
                    w.null(i);
                else
                    w.integer(i, v);
                break;
            }
            case FieldKind::DateTime: {
                SQL_TIMESTAMP_STRUCT ts{};
                stmt.check(
                    SQLGetData(stmt.handle(), col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind));
                if (ind == SQL_NULL_DATA)
                    w.null(i);
                else
                    w.dateTime(i, fromTimestamp(ts));
                break;
            }
            case FieldKind::Boolean: {
                unsigned char v = 0;
                stmt.check(SQLGetData(stmt.handle(), col, SQL_C_BIT, &v, sizeof v, &ind));
                if (ind == SQL_NULL_DATA)
                    w.null(i);
                else
                    w.boolean(i, v != 0);
                break;
            }
            case FieldKind::String:
            case FieldKind::Memo: {
                if (getText(stmt, col, textCType(columns[i].type), text))
                    w.text(i, text.data(), text.size());
                else
                    w.null(i);
                break;
            }
            }
        }
        slots.push_back(Slot{arena.store(scratch), kNoChange, 0});
    }
}

void TQuery::open() {
    if (active()) return;
    TDatabase& db = openDatabaseFor(sessionName, databaseName, this);
    database_ = &db;
    try {
        const std::string text = sql_.text();
        if (sql_.count() == 0 || text.size() < 2)
            throw prefixed(name_, "No SQL statement available");

        // Changes are cached and go through the update object, so a read-only result serves:
        // every row is read here and the cursor closed at once (a partly read SQLite cursor
        // blocks other connections' commits; a PostgreSQL cursor dies on a roll back).
        const BusyScope busy; // reading a large result takes a while
        odbc::Statement stmt(db.connection());
        // Prepared and run in one call: psqlODBC runs a statement prepared apart through the
        // server's extended protocol, about 0.7 us a row slower on a large result.
        try {
            (void)stmt.execDirect(text);
        } catch (const EDBEngineError& e) {
            throw withMissingTableAdvice(e);
        }
        const SQLSMALLINT columnCount = stmt.columnCount();
        if (columnCount <= 0) throw EDatabaseError("Error creating cursor handle");

        d_->clear();
        std::vector<odbc::Statement::Column> described;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnCount); ++c)
            described.push_back(stmt.describe(c));

        std::vector<Impl::ReadColumn> columns;
        std::vector<FieldKind> kinds;
        for (const auto& f : fields_) {
            const auto it = std::find_if(described.begin(), described.end(), [&](const auto& col) {
                return sameText(col.name, f->fieldName());
            });
            if (it == described.end())
                throw prefixed(name_, format("Field '%s' not found", {f->displayName()}));
            if (!accepts(f->kind(), it->type))
                throw prefixed(name_,
                               format("Type mismatch for field '%s', expecting: %s actual: %s",
                                      {f->displayName(), f->typeName(), columnTypeName(it->type)}));
            if (f->kind() == FieldKind::Memo)
                f->setSize(static_cast<int>(std::min<SQLULEN>(it->size, 0x7FFFFFFF)));
            columns.push_back({static_cast<SQLUSMALLINT>(it - described.begin() + 1), it->type,
                               it->size, f->kind()});
            kinds.push_back(f->kind());
        }
        d_->codec = RowCodec(kinds);
        // The SQLite driver holds every value as text and converts a timestamp with sscanf on
        // each fetch (0.6 us a value, more than the rest of the row); reading its texts is
        // faster. psqlODBC turns a timestamp into text by parsing and formatting it again: there
        // the driver's own types are the fast way.
        d_->readAll(stmt, text, columns, sameText(db.databaseType(), "SQLite"));
        stmt.closeCursor();
    } catch (...) {
        d_->clear();
        db.removeHolder(this);
        database_ = nullptr;
        throw;
    }
    d_->cur = d_->nextLive(0);
    loadCurrent();
    setState(DataSetState::dsBrowse);
}

void TQuery::close() noexcept {
    if (!active()) return;
    d_->clear();
    if (database_) database_->removeHolder(this);
    database_ = nullptr;
    state_ = DataSetState::dsInactive;
    modified_ = false;
    try {
        notifyState();
    } catch (...) {
        // A bound control must not stop a close; nothing is pending any more.
    }
}

void TQuery::connectionClosing() noexcept {
    // The connection closes under the row set: close at once, the pending edit and the cache lost.
    database_ = nullptr;
    d_->clear();
    state_ = DataSetState::dsInactive;
    modified_ = false;
    try {
        notifyState();
    } catch (...) {
    }
}

// --- the current row ---

void TQuery::loadCurrent() {
    if (d_->cur == npos || d_->cur >= d_->slots.size()) {
        if (d_->cur == npos) d_->curValues.clear();
        return;
    }
    d_->valuesOf(d_->cur, d_->curValues);
}

const Value* TQuery::currentValue(int fieldIndex) const {
    if (!active() || d_->cur == npos || d_->curValues.empty()) return nullptr;
    return &d_->curValues[static_cast<size_t>(fieldIndex)];
}

void TQuery::setCurrentValue(int fieldIndex, Value v) {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw prefixed(name_, "Dataset not in edit or insert mode");
    d_->curValues[static_cast<size_t>(fieldIndex)] = std::move(v);
    modified_ = true;
    TField& field = *fields_[static_cast<size_t>(fieldIndex)];
    notifyLinks([&](TDataLink& l) { l.fieldChanged(field); });
}

std::optional<Value> TQuery::oldValue(int fieldIndex) const {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukInsert) return std::nullopt;
        return d_->applyingOld[i];
    }
    if (!active() || d_->cur == npos || d_->cur >= d_->slots.size()) return std::nullopt;
    const auto* data = d_->slots[d_->cur].data;
    if (!data) return std::nullopt;
    std::vector<Value> values;
    d_->codec.decode(data, values);
    return values[i];
}

std::optional<Value> TQuery::newValue(int fieldIndex) const {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    const size_t i = static_cast<size_t>(fieldIndex);
    if (d_->applying) {
        if (d_->applying->kind == UpdateKind::ukDelete) return std::nullopt;
        return d_->applying->newValues[i];
    }
    if (const Value* v = currentValue(fieldIndex)) return *v;
    return std::nullopt;
}

// --- editing ---

void TQuery::leavingRowCheck() {
    checkActive();
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) {
        notifyUpdateData();
        if (modified_)
            post();
        else
            cancel();
    }
}

void TQuery::edit() {
    if (state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) return;
    if (!active() || d_->liveCount == 0) {
        insert();
        return;
    }
    leavingRowCheck();
    loadCurrent();
    setState(DataSetState::dsEdit);
    notifyLinks([](TDataLink& l) { l.recordChanged(); });
}

void TQuery::insert() {
    // New rows always stand at the end: the program inserts only into a row set without rows,
    // and appended rows follow the rows read.
    append();
}

void TQuery::append() {
    leavingRowCheck();
    d_->cur = d_->slots.size();
    d_->curValues.assign(fields_.size(), Value{});
    setState(DataSetState::dsInsert);
    modified_ = false;
    notifyDataSetChanged();
}

void TQuery::post() {
    if (state_ != DataSetState::dsEdit && state_ != DataSetState::dsInsert)
        throw prefixed(name_, "Dataset not in edit or insert mode");
    notifyUpdateData();
    Impl& d = *d_;
    if (state_ == DataSetState::dsInsert) {
        d.slots.push_back(Impl::Slot{});
        d.cur = d.slots.size() - 1;
        ++d.liveCount;
        if (cachedUpdates_) {
            d.slots[d.cur].change = d.addChange(UpdateKind::ukInsert, d.cur, d.curValues);
        } else {
            d.codec.encode(d.curValues, d.scratch);
            d.slots[d.cur].data = d.arena.store(d.scratch);
        }
    } else if (cachedUpdates_) {
        if (Impl::Change* c = d.changeOf(d.cur))
            c->newValues = d.curValues; // keeps its kind
        else
            d.slots[d.cur].change = d.addChange(UpdateKind::ukModify, d.cur, d.curValues);
    } else {
        d.codec.encode(d.curValues, d.scratch);
        d.slots[d.cur].data = d.arena.store(d.scratch);
    }
    setState(DataSetState::dsBrowse);
    reRead();
}

void TQuery::cancel() {
    if (state_ == DataSetState::dsEdit) {
        setState(DataSetState::dsBrowse);
        reRead();
    } else if (state_ == DataSetState::dsInsert) {
        d_->cur = d_->priorLive(d_->slots.size());
        setState(DataSetState::dsBrowse);
        reRead();
    }
}

void TQuery::reRead() {
    Impl& d = *d_;
    if (d.cur == npos) {
        d.cur = d.nextLive(0);
    } else if (!d.live(d.cur)) {
        size_t at = d.nextLive(d.cur);
        if (at == npos) at = d.priorLive(d.cur);
        d.cur = at;
    }
    loadCurrent();
    notifyDataSetChanged();
}

void TQuery::next() {
    leavingRowCheck();
    if (d_->cur != npos) {
        const size_t at = d_->nextLive(d_->cur + 1);
        if (at != npos) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

void TQuery::prior() {
    leavingRowCheck();
    if (d_->cur != npos) {
        const size_t at = d_->priorLive(d_->cur);
        if (at != npos) d_->cur = at;
    }
    loadCurrent();
    notifyLinks([](TDataLink& l) { l.scrolled(); });
}

int TQuery::recordCount() const {
    checkActive();
    const size_t n = d_->liveCount + (state_ == DataSetState::dsInsert ? 1 : 0);
    return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(n);
}

void TQuery::deleteRecord() {
    checkActive();
    if (state_ == DataSetState::dsInsert) {
        cancel(); // the new row is dropped as cancel drops it
        return;
    }
    if (state_ == DataSetState::dsEdit) cancel(); // unposted values dropped first
    Impl& d = *d_;
    if (d.cur == npos) return;
    const size_t at = d.cur;
    if (Impl::Change* c = d.changeOf(at)) {
        if (c->kind == UpdateKind::ukInsert) {
            // Appended since the last commit: nothing of it ever reaches the database.
            c->active = false;
            --d.activeChanges;
        } else {
            c->kind = UpdateKind::ukDelete;
            c->newValues.clear();
        }
    } else if (cachedUpdates_) {
        d.slots[at].change = d.addChange(UpdateKind::ukDelete, at, {});
    }
    d.slots[at].flags |= kDeleted;
    --d.liveCount;
    size_t next = d.nextLive(at + 1);
    if (next == npos) next = d.priorLive(at);
    d.cur = next;
    loadCurrent();
    notifyDataSetChanged();
}

// --- the change cache ---

bool TQuery::updatesPending() const {
    return d_->activeChanges > 0 ||
           ((state_ == DataSetState::dsEdit || state_ == DataSetState::dsInsert) && modified_);
}

int TQuery::cachedChangeCount() const {
    return static_cast<int>(d_->activeChanges);
}

void TQuery::applyUpdates() {
    if (state_ != DataSetState::dsBrowse) post();
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    Impl& d = *d_;
    // Deletions first, then modifications, then insertions: an order number deleted in this save
    // can be taken by a new row of the same save.
    std::vector<const Impl::Change*> order;
    order.reserve(d.activeChanges);
    for (const auto& c : d.changes)
        if (c.active) order.push_back(&c);
    auto rank = [](UpdateKind k) {
        return k == UpdateKind::ukDelete ? 0 : k == UpdateKind::ukModify ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        return rank(a->kind) != rank(b->kind) ? rank(a->kind) < rank(b->kind) : a->slot < b->slot;
    });
    if (!order.empty() && !updateObject_)
        throw prefixed(name_, "Cannot apply cached updates without an update object");
    for (const Impl::Change* c : order) {
        d.applying = c;
        if (d.slots[c->slot].data)
            d.codec.decode(d.slots[c->slot].data, d.applyingOld);
        else
            d.applyingOld.assign(fields_.size(), Value{});
        try {
            updateObject_->apply(c->kind);
        } catch (const EAbort&) {
            d.applying = nullptr;
            throw;
        } catch (const std::exception& e) {
            // The change's error is shown at once, then the apply ends in a silent abort.
            d.applying = nullptr;
            reportApplicationError(e);
            throw EAbort();
        }
        d.applying = nullptr;
    }
}

void TQuery::commitUpdates() {
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    if (!active()) return;
    Impl& d = *d_;
    for (auto& c : d.changes) {
        Impl::Slot& s = d.slots[c.slot];
        s.change = kNoChange;
        if (!c.active) continue;
        if (c.kind != UpdateKind::ukDelete) {
            d.codec.encode(c.newValues, d.scratch);
            s.data = d.arena.store(d.scratch);
        }
    }
    d.changes.clear();
    d.activeChanges = 0;
    d.readCount = d.slots.size();
    if (state_ == DataSetState::dsBrowse) reRead();
}

void TQuery::cancelUpdates() {
    cancel();
    if (!cachedUpdates_) throw prefixed(name_, "Not in cached update mode");
    if (!active()) return;
    Impl& d = *d_;
    for (auto& c : d.changes) {
        if (c.slot >= d.readCount) continue; // appended: dropped with the slot below
        Impl::Slot& s = d.slots[c.slot];
        s.change = kNoChange;
        if (c.active && c.kind == UpdateKind::ukDelete) {
            s.flags &= ~kDeleted;
            ++d.liveCount;
        }
    }
    for (size_t i = d.readCount; i < d.slots.size(); ++i)
        if (!(d.slots[i].flags & kDeleted)) --d.liveCount;
    d.slots.resize(d.readCount);
    d.changes.clear();
    d.activeChanges = 0;
    if (d.cur != npos && d.cur >= d.slots.size()) d.cur = d.priorLive(d.slots.size());
    reRead();
}

} // namespace ax1
