// Compact storage of the rows of a result: each row's values encoded in one run of bytes inside
// large arena chunks, so a million rows cost little more than their payload and no value is a heap
// object of its own.
#pragma once

#include "data/values/value.h"
#include "data/values/value_types.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ax1 {

// Encodes and decodes rows for a fixed list of field kinds.
//   row := value bitmap, stored bitmap (ceil(n/8) bytes each), then for each non-null field in
//   order: a stored form (its bit set in the stored bitmap) as a storage byte and varint length +
//   bytes; else by kind: Integer 4 bytes, DateTime 8 bytes, Boolean 1 byte, String/Memo varint
//   length + bytes.
class RowCodec {
public:
    explicit RowCodec(std::vector<FieldKind> kinds = {}) : kinds_(std::move(kinds)) {}
    size_t fieldCount() const { return kinds_.size(); }
    FieldKind kind(size_t i) const { return kinds_[i]; }
    const std::vector<FieldKind>& kinds() const { return kinds_; }

    void encode(const std::vector<Value>& values, std::string& out) const;
    void decode(const uint8_t* row, std::vector<Value>& out) const;
    // One field of an encoded row, without decoding the rest.
    Value valueOf(const uint8_t* row, size_t i) const;
    // The bytes of field `i` of an encoded row, without decoding it: a text's, or a stored
    // form's. False for null and for values of other kinds.
    bool textOf(const uint8_t* row, size_t i, std::string_view& out) const;

    // Incremental encoding straight from fetched data (no Value objects on the way).
    class Writer {
    public:
        Writer(const RowCodec& codec, std::string& out);
        void null(size_t i);
        void integer(size_t i, int32_t v);
        void dateTime(size_t i, TDateTime v);
        void boolean(size_t i, bool v);
        void text(size_t i, const char* p, size_t n);
        void stored(size_t i, const StoredValue& v);
        // Any value of the field's kind, or a stored form.
        void value(size_t i, const Value& v);

    private:
        void mark(size_t i);
        std::string& out_;
        size_t bitmapBytes_;
    };

private:
    // Where the value of field `i` starts (its storage byte for a stored form), or nullptr for
    // null; `stored` tells which.
    const uint8_t* find(const uint8_t* row, size_t i, bool& stored) const;

    std::vector<FieldKind> kinds_;
};

// Bump allocator for encoded rows; frees everything at once.
class Arena {
public:
    const uint8_t* store(const std::string& bytes);
    void clear();
    size_t bytesReserved() const { return reserved_; }
    // Hands the chunks over to `to`, but for the one still being filled unless `all`: what is
    // stored in them stays where it is, owned by `to` from now on.
    void giveChunks(Arena& to, bool all);

private:
    static constexpr size_t kChunk = 1 << 20;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    const uint8_t* filling_ = nullptr; // the chunk being filled
    uint8_t* next_ = nullptr;
    size_t left_ = 0;
    size_t reserved_ = 0;
};

// The rows of a result as read, in order: each row's values encoded by the codec into the arena.
// A row may also be unread: a new row placed after the rows read, whose values are not in the
// store (its cached change holds them).
class RowStore {
public:
    // No rows; rows of the given kinds from now on.
    void reset(std::vector<FieldKind> kinds);
    // No rows; the kinds stay.
    void clear();
    const RowCodec& codec() const { return codec_; }
    size_t size() const { return rows_.size(); }
    void reserve(size_t rows) { rows_.reserve(rows); }

    // Appends a row encoded by a RowCodec::Writer.
    void appendEncoded(const std::string& bytes) { rows_.push_back(arena_.store(bytes)); }
    void append(const std::vector<Value>& values);
    void appendUnread() { rows_.push_back(nullptr); }
    // The rows of `from` (of the same kinds) appended, and the storage they take: `from` is left
    // without rows, keeping the chunk it is filling unless `all` (rows stored after this call
    // then go on into it; every row handed over stays valid until the chunk is handed over too).
    void takeRows(RowStore& from, bool all);
    // The rows from `rows` on are dropped.
    void truncate(size_t rows) { rows_.resize(rows); }

    bool isRead(size_t row) const { return rows_[row] != nullptr; }
    // The row's values as read; every value null for an unread row.
    void values(size_t row, std::vector<Value>& out) const;
    // The bytes of a text (or stored form) of a row as read (see RowCodec::textOf); false for an
    // unread row.
    bool textOf(size_t row, size_t field, std::string_view& out) const {
        return rows_[row] != nullptr && codec_.textOf(rows_[row], field, out);
    }
    // One value of a row as read; null for an unread row.
    Value valueOf(size_t row, size_t field) const {
        return rows_[row] != nullptr ? codec_.valueOf(rows_[row], field) : Value{};
    }
    // The row's values as read become `values` (its old encoding stays in the arena until the
    // store is cleared).
    void replace(size_t row, const std::vector<Value>& values);

    size_t bytesReserved() const { return arena_.bytesReserved(); }

private:
    RowCodec codec_;
    Arena arena_;
    std::vector<const uint8_t*> rows_;
    std::string scratch_;
};

} // namespace ax1
