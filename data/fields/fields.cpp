/*
 * Turns the values of the current row into texts and typed reads, and texts back into values. A
 * field holds no value itself: reads ask the owner for the value at the field's index, and value()
 * converts a stored form to the field's kind where it can, which displayText() and the typed reads
 * build on. Writes enter by setText() or setValue(), which apply the rules of the kind, and end in
 * write(), which hands the result to the owner. A conversion that fails throws before write(), so
 * the row is unchanged. Without an owner, reads find no value and writes throw.
 */
#include "data/fields/fields.h"

#include "data/core/errors.h"
#include "data/core/text.h"
#include "data/values/boolean_text.h"
#include "data/values/cp950.h"
#include "data/values/datetime.h"
#include "data/values/stored_forms.h"

#include <algorithm>
#include <limits>

namespace ax1 {
namespace {

// The text of a value whatever its kind, for the reads that cross kinds.
std::string plainText(const Value& v) {
    if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* t = std::get_if<TDateTime>(&v)) return dateTimeToText(*t);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* f = std::get_if<StoredValue>(&v)) return storedText(*f);
    // Null ends here and gives the empty text.
    return {};
}

// The conversion message of a typed read of a value the field cannot convert.
[[noreturn]] void failConversion(const char* pattern, const Value& v, const TField& field) {
    throw EConvertError(format(pattern, {plainText(v), field.displayName()}));
}

// Leading blanks, an optional sign, then decimal digits or hexadecimal ones after "$" or "0x";
// nothing after them. The value, sign applied, must lie in the 32-bit range.
std::optional<int32_t> readInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    // One sign at most is taken; a second, as in "--5", fails as a digit below.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // No digits are left after the sign or prefix: "", "-", "$" and "0x" are refused. A lone "0"
    // is not taken for a prefix and reads as 0.
    if (i == s.size()) return std::nullopt;
    constexpr int64_t kLimit = int64_t{1} << 31; // magnitude of the most negative value
    int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int d = base == 16 ? hexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return std::nullopt;
        magnitude = magnitude * base + d;
        // Checked after each digit, so the magnitude is at most 2^31 before the next
        // multiplication and a text of any length cannot overflow the 64 bits. "$FFFFFFFF" is
        // refused here, not read as -1.
        if (magnitude > kLimit) return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // The loop lets 2147483648 through for the sake of "-2147483648"; without the minus it is one
    // too large.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

// ---- TField ----------------------------------------------------------------------------------

TField::TField(std::string name, std::string fieldName, FieldKind kind, int size,
               std::string displayLabel, std::string origin, int index)
    : name_(std::move(name)), fieldName_(std::move(fieldName)),
      displayLabel_(std::move(displayLabel)), origin_(std::move(origin)), kind_(kind), size_(size),
      index_(index) {}

const std::string& TField::displayName() const {
    return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

bool TField::acceptsChar(char32_t c) const {
    // Narrower than readInteger(): "$", "x" and blanks are refused as characters, though setText()
    // takes "$1F" as 31.
    if (kind_ != FieldKind::Integer) return true;
    return c == U'+' || c == U'-' || (c >= U'0' && c <= U'9');
}

bool TField::isNull() const {
    const Value* v = owner_ ? owner_->currentValue(index_) : nullptr;
    // The qualification is needed: inside the class a plain isNull would name this member
    // function.
    return !v || ax1::isNull(*v);
}

Value TField::value() const {
    const Value* v = owner_ ? owner_->currentValue(index_) : nullptr;
    if (!v) return Value{};
    // When convertStored() has no answer, the StoredValue itself is returned below; convertible()
    // and the typed reads recognise the failure by that type.
    if (const auto* stored = std::get_if<StoredValue>(v))
        if (std::optional<Value> converted = convertStored(kind_, *stored)) return *converted;
    return *v;
}

bool TField::convertible() const {
    // Runs the whole conversion of value(). Without a current row the value is null, so the answer
    // is true.
    return !std::holds_alternative<StoredValue>(value());
}

size_t TField::byteLimit() const {
    // A negative Size counts as 0; cast directly to size_t it would become a huge limit.
    const size_t size = static_cast<size_t>(std::max(size_, 0));
    const Value* read = owner_ ? owner_->readValue(index_) : nullptr;
    const auto* s = read ? std::get_if<std::string>(read) : nullptr;
    // With Size 10, a value read with 14 bytes gives 14 and one with 4 gives 10. A row not read
    // from the database has only Size.
    return s ? std::max(size, cp950Count(*s).bytes) : size;
}

size_t TField::foreignLimit() const {
    const Value* read = owner_ ? owner_->readValue(index_) : nullptr;
    const auto* s = read ? std::get_if<std::string>(read) : nullptr;
    // 0 for a row not read from the database, so a new row takes no character outside code page
    // 950.
    return s ? cp950Count(*s).foreign : 0;
}

std::string TField::displayText() const {
    // No current row (closed, or open without rows): every text is empty, the memo's too.
    const Value* v = owner_ ? owner_->currentValue(index_) : nullptr;
    return v ? textOf(value()) : std::string();
}

std::string TField::editText() const {
    return displayText();
}

void TField::write(Value v) {
    // Checks neither kind nor length: callers must pass a value already fit for the field. The
    // owner, in turn, refuses it outside edit and insert state.
    if (!owner_) throw EDatabaseError(format("Field '%s' has no dataset", {displayName()}));
    owner_->setCurrentValue(index_, std::move(v));
}

void TField::setValue(Value v) {
    // Null is valid for every kind and skips the checks below.
    if (ax1::isNull(v)) return write(std::move(v));
    // A case that breaks has a value of the wrong type; a string then goes on to setText() and
    // anything else throws. The String and Memo cases return or throw for every string, which
    // matters because their setText() calls back into setValue() and would otherwise recurse
    // without end.
    switch (kind_) {
    case FieldKind::Integer:
        if (std::holds_alternative<int32_t>(v)) return write(std::move(v));
        break;
    case FieldKind::String:
        if (auto* s = std::get_if<std::string>(&v)) {
            // Code page 950 cannot hold a character that the value as read did not hold already:
            // refuse it rather than store something else.
            const Cp950Count count = cp950Count(*s);
            // Numbers of characters are compared: if the value as read holds two such characters,
            // a text with two passes and one with three throws. The check comes before the cut, so
            // a character in the part to be cut off still causes the refusal.
            if (count.foreign > foreignLimit())
                throw EConvertError(format(
                    "'%s' contains characters that cannot be stored in code page 950", {*s}));
            // At most Size bytes are taken, but never less than the value as read holds.
            if (const size_t limit = byteLimit(); count.bytes > limit)
                *s = cutToCountedBytes(*s, limit);
            return write(std::move(v));
        }
        break;
    case FieldKind::DateTime:
        // Only a date-time given as a value passes through toFieldPrecision(); a text goes to
        // setText(), which writes the parsed result as it is.
        if (const auto* t = std::get_if<TDateTime>(&v)) return write(toFieldPrecision(*t));
        break;
    case FieldKind::Boolean:
        if (std::holds_alternative<bool>(v)) return write(std::move(v));
        break;
    case FieldKind::Memo:
        if (const auto* s = std::get_if<std::string>(&v)) {
            // An empty memo is no memo: it reads back as null.
            if (s->empty()) return write(std::monostate{});
            // Neither byteLimit() nor foreignLimit() is asked: a memo is written whole.
            return write(std::move(v));
        }
        break;
    }
    // A string for a field of another kind is read as a typed text would be.
    if (const auto* s = std::get_if<std::string>(&v)) return setText(*s);
    // For example a bool given to an integer field, or an int32 given to a boolean one: setValue()
    // does not convert between those, although the typed reads do.
    throw EDatabaseError(format("Invalid value for field '%s'", {displayName()}));
}

int32_t TField::asInteger() const {
    const Value v = value();
    if (ax1::isNull(v)) return 0;
    if (const auto* i = std::get_if<int32_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        // The same rules as for typed text: a string field holding "0x10" reads as 16, and one
        // holding "12 " throws because of the trailing blank.
        if (const auto i = readInteger(*s)) return *i;
        throw EConvertError(
            format("'%s' is not a valid integer value for field '%s'", {*s, displayName()}));
    }
    if (std::holds_alternative<StoredValue>(v))
        failConversion("'%s' is not a valid integer value for field '%s'", v, *this);
    // A date-time has no integer reading and ends here.
    throw EDatabaseError(format("Invalid value for field '%s'", {displayName()}));
}

std::string TField::asString() const {
    const Value v = value();
    // A memo gives its full text here, unlike displayText(), which shows only a marker.
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return plainText(v);
}

bool TField::asBoolean() const {
    const Value v = value();
    if (ax1::isNull(v)) return false;
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    // Any integer other than 0 is true, negative ones included.
    if (const auto* i = std::get_if<int32_t>(&v)) return *i != 0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (const auto b = readBooleanText(*s)) return *b;
        throw EConvertError(
            format("'%s' is not a valid boolean value for field '%s'", {*s, displayName()}));
    }
    if (std::holds_alternative<StoredValue>(v))
        failConversion("'%s' is not a valid boolean value for field '%s'", v, *this);
    throw EDatabaseError(format("Invalid value for field '%s'", {displayName()}));
}

TDateTime TField::asDateTime() const {
    const Value v = value();
    if (ax1::isNull(v)) return TDateTime{};
    if (const auto* t = std::get_if<TDateTime>(&v)) return *t;
    if (const auto* s = std::get_if<std::string>(&v)) return textToDateTime(*s);
    // A stored value that value() could not convert gets a second attempt here, as text;
    // asInteger() and asBoolean() fail at once in that case.
    if (const auto* f = std::get_if<StoredValue>(&v)) return textToDateTime(storedText(*f));
    throw EDatabaseError(format("Invalid value for field '%s'", {displayName()}));
}

std::optional<Value> TField::oldValue() const {
    // No owner gives the same answer as a value that is absent, which callers must keep apart from
    // a null value.
    if (!owner_) return std::nullopt;
    return owner_->oldValue(index_);
}

std::optional<Value> TField::newValue() const {
    if (!owner_) return std::nullopt;
    return owner_->newValue(index_);
}

// ---- the five kinds --------------------------------------------------------------------------

TIntegerField::TIntegerField(std::string name, std::string fieldName, std::string displayLabel,
                             std::string origin, int index)
    : TField(std::move(name), std::move(fieldName), FieldKind::Integer, 0, std::move(displayLabel),
             std::move(origin), index) {}

void TIntegerField::setText(const std::string& text) {
    // Only the empty text means null; a text of blanks reaches readInteger(), finds no digits and
    // throws.
    if (text.empty()) return write(std::monostate{});
    const auto v = readInteger(text);
    if (!v)
        throw EConvertError(
            format("'%s' is not a valid integer value for field '%s'", {text, displayName()}));
    write(*v);
}

std::string TIntegerField::textOf(const Value& v) const {
    return plainText(v);
}

TStringField::TStringField(std::string name, std::string fieldName, int size,
                           std::string displayLabel, std::string origin, int index)
    : TField(std::move(name), std::move(fieldName), FieldKind::String, size,
             std::move(displayLabel), std::move(origin), index) {}

void TStringField::setText(const std::string& text) {
    // The code page check and the cut to byteLimit() are in setValue(). An empty text is written
    // as an empty string, where the other four kinds write null.
    setValue(text);
}

std::string TStringField::textOf(const Value& v) const {
    return plainText(v);
}

TDateTimeField::TDateTimeField(std::string name, std::string fieldName, std::string displayLabel,
                               std::string origin, int index)
    : TField(std::move(name), std::move(fieldName), FieldKind::DateTime, 0, std::move(displayLabel),
             std::move(origin), index) {}

void TDateTimeField::setText(const std::string& text) {
    if (text.empty()) return write(std::monostate{});
    write(textToDateTime(text)); // throws EConvertError before anything is written
}

std::string TDateTimeField::textOf(const Value& v) const {
    return plainText(v);
}

TBooleanField::TBooleanField(std::string name, std::string fieldName, std::string displayLabel,
                             std::string origin, int index)
    : TField(std::move(name), std::move(fieldName), FieldKind::Boolean, 0, std::move(displayLabel),
             std::move(origin), index) {}

void TBooleanField::setText(const std::string& text) {
    // Empty is null, not false, though asBoolean() reads both as false.
    if (text.empty()) return write(std::monostate{});
    const auto b = readBooleanText(text);
    if (!b)
        throw EConvertError(
            format("'%s' is not a valid boolean value for field '%s'", {text, displayName()}));
    write(*b);
}

std::string TBooleanField::textOf(const Value& v) const {
    return plainText(v);
}

TMemoField::TMemoField(std::string name, std::string fieldName, int size, std::string displayLabel,
                       std::string origin, int index)
    : TField(std::move(name), std::move(fieldName), FieldKind::Memo, size, std::move(displayLabel),
             std::move(origin), index) {}

void TMemoField::setText(const std::string& text) {
    // setValue() turns the empty text into null.
    setValue(text);
}

std::string TMemoField::textOf(const Value& v) const {
    const auto* s = std::get_if<std::string>(&v);
    // The capitals tell a memo with content, or with a stored value that cannot be converted, from
    // one that is null or empty. The content itself is never returned here; asString() gives it.
    return (s && !s->empty()) || std::holds_alternative<StoredValue>(v) ? "(MEMO)" : "(Memo)";
}

} // namespace ax1
