// The field objects of a G_DATA1 row: what each column is, how its value reads as text and how a
// typed text becomes a value.
#pragma once

#include "data/values/value.h"
#include "data/values/value_types.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ax1 {

enum class Alignment { Left, Right };

// What a field needs of the row set that holds its row. The row set implements it.
class FieldOwner {
public:
    virtual ~FieldOwner() = default;
    // The component name used as the prefix of the owner's messages ("Query1").
    virtual const std::string& ownerName() const = 0;
    // The value of the field in the current row; nullptr while there is no current row (closed
    // row set, or open without rows).
    virtual const Value* currentValue(int fieldIndex) const = 0;
    // The value of the field in the current row as read from the database; nullptr for a row not
    // read (appended since the last commit) and when there is no current row.
    virtual const Value* readValue(int fieldIndex) const = 0;
    // Puts a value into the current row and announces the change of the field.
    // Throws EDatabaseError "Query1: Dataset not in edit or insert mode" outside edit and insert
    // state, leaving everything as it was.
    virtual void setCurrentValue(int fieldIndex, Value v) = 0;
    // Old value (as read) and new value (as last set) of the field. std::nullopt means absent
    // (not null): a ukInsert has no old values, a ukDelete no new ones.
    // Throw EDatabaseError "Query1: Not in cached update mode" when changes are not cached.
    virtual std::optional<Value> oldValue(int fieldIndex) const = 0;
    virtual std::optional<Value> newValue(int fieldIndex) const = 0;
};

class TField {
public:
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& name() const { return name_; }           // "Query1REC_NO"
    const std::string& fieldName() const { return fieldName_; } // "REC_NO"
    const std::string& displayLabel() const { return displayLabel_; }
    const std::string& origin() const { return origin_; }
    // DisplayLabel when set, else FieldName: the name used in messages.
    const std::string& displayName() const;
    FieldKind kind() const { return kind_; }
    // The message type name: "Integer", "String", "DateTime", "Boolean", "Memo".
    const char* typeName() const { return ax1::typeName(kind_); }
    // Bytes of code page 950 a string field holds; for the memo the column size (never a limit).
    int size() const { return size_; }
    void setSize(int size) { size_ = size; }
    Alignment alignment() const {
        return kind_ == FieldKind::Integer ? Alignment::Right : Alignment::Left;
    }
    int index() const { return index_; }
    bool acceptsChar(char32_t c) const;

    void setOwner(FieldOwner* owner) { owner_ = owner; }
    FieldOwner* owner() const { return owner_; }

    bool isNull() const;
    // The field's value in the current row (null when there is none): a value of its kind, or a
    // StoredValue when the value as read is one the field cannot convert (see stored_forms.h).
    Value value() const;
    // False when the current row holds a value the field cannot convert: its texts then show the
    // stored text, and a typed read fails with the kind's conversion message.
    bool convertible() const;

    // The most code page 950 bytes a string field takes from a write (counted as cp950Count does):
    // its Size, or the length of the value as read when that is longer (a value the database
    // holds longer than Size is never cut), and how many characters code page 950 cannot hold it
    // may contain (those of the value as read).
    size_t byteLimit() const;
    size_t foreignLimit() const;
    std::string displayText() const;
    std::string editText() const;

    // Writes a typed text with the conversion rules of the field's kind. Throws EDatabaseError or
    // EConvertError with the kind's message; the field keeps its value then.
    virtual void setText(const std::string& text) = 0;
    // Writes a value of the field's kind (the memo takes a string; the integer an int32).
    void setValue(Value v);
    void clear() { setValue(std::monostate{}); }

    // Typed reads: null reads as 0, the empty text, false, or day 0.
    int32_t asInteger() const;
    std::string asString() const;
    bool asBoolean() const;
    TDateTime asDateTime() const;

    std::optional<Value> oldValue() const;
    std::optional<Value> newValue() const;

    // The text of a value of this field's kind (empty for null), as displayText() gives it.
    virtual std::string textOf(const Value& v) const = 0;

protected:
    TField(std::string name, std::string fieldName, FieldKind kind, int size,
           std::string displayLabel, std::string origin, int index);
    void write(Value v);

private:
    std::string name_, fieldName_, displayLabel_, origin_;
    FieldKind kind_;
    int size_;
    int index_;
    FieldOwner* owner_ = nullptr;
};

class TIntegerField : public TField {
public:
    TIntegerField(std::string name, std::string fieldName, std::string displayLabel,
                  std::string origin, int index);
    void setText(const std::string& text) override;
    std::string textOf(const Value& v) const override;
};

class TStringField : public TField {
public:
    TStringField(std::string name, std::string fieldName, int size, std::string displayLabel,
                 std::string origin, int index);
    void setText(const std::string& text) override;
    std::string textOf(const Value& v) const override;
};

class TDateTimeField : public TField {
public:
    TDateTimeField(std::string name, std::string fieldName, std::string displayLabel,
                   std::string origin, int index);
    void setText(const std::string& text) override;
    std::string textOf(const Value& v) const override;
};

class TBooleanField : public TField {
public:
    TBooleanField(std::string name, std::string fieldName, std::string displayLabel,
                  std::string origin, int index);
    void setText(const std::string& text) override;
    std::string textOf(const Value& v) const override;
};

class TMemoField : public TField {
public:
    TMemoField(std::string name, std::string fieldName, int size, std::string displayLabel,
               std::string origin, int index);
    void setText(const std::string& text) override;    // the whole string; "" makes it null
    std::string textOf(const Value& v) const override; // "(Memo)" or "(MEMO)"
};

} // namespace ax1
