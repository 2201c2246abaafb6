// Compact storage of the rows of a result: each row's values encoded in one run of bytes inside
// large arena chunks, so a million rows cost little more than their payload and no value is a heap
// object of its own.
#pragma once

#include "fields.h"
#include "value.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ax1 {

// Encodes and decodes rows for a fixed list of field kinds.
//   row := null-bitmap (ceil(n/8) bytes), then for each non-null field in order:
//   Integer 4 bytes, DateTime 8 bytes, Boolean 1 byte, String/Memo varint length + bytes.
class RowCodec {
public:
    explicit RowCodec(std::vector<FieldKind> kinds = {}) : kinds_(std::move(kinds)) {}
    size_t fieldCount() const { return kinds_.size(); }
    FieldKind kind(size_t i) const { return kinds_[i]; }

    void encode(const std::vector<Value>& values, std::string& out) const;
    void decode(const uint8_t* row, std::vector<Value>& out) const;

    // Incremental encoding straight from fetched data (no Value objects on the way).
    class Writer {
    public:
        Writer(const RowCodec& codec, std::string& out);
        void null(size_t i);
        void integer(size_t i, int32_t v);
        void dateTime(size_t i, TDateTime v);
        void boolean(size_t i, bool v);
        void text(size_t i, const char* p, size_t n);

    private:
        void mark(size_t i);
        std::string& out_;
    };

private:
    std::vector<FieldKind> kinds_;
};

// Bump allocator for encoded rows; frees everything at once.
class Arena {
public:
    const uint8_t* store(const std::string& bytes);
    void clear();
    size_t bytesReserved() const { return reserved_; }

private:
    static constexpr size_t kChunk = 1 << 20;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    uint8_t* next_ = nullptr;
    size_t left_ = 0;
    size_t reserved_ = 0;
};

} // namespace ax1
