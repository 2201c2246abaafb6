/*
 * Keeps each row as one packed byte string in large chunks of memory, with a pointer per row as
 * the index. A row is encoded into a scratch string, copied into the arena, and later decoded
 * whole or one field at a time. Its layout is a bitmap of the non-null fields, a bitmap of those
 * holding a StoredValue, then the non-null values in field order without padding. The code that
 * writes, decodes and skips values must agree on this layout, since nothing in the bytes describes
 * it.
 */
#include "data/rowset/row_store.h"

namespace ax1 {
namespace {

// Seven bits a byte, lowest first, the top bit set on all but the last: 300 becomes 0xAC 0x02, and
// a length below 128 takes one byte.
void putVarint(std::string& out, size_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Leaves `p` just past the number, where the bytes it counts begin.
size_t getVarint(const uint8_t*& p) {
    size_t v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= static_cast<size_t>(*p++ & 0x7F) << shift;
        shift += 7;
    }
    v |= static_cast<size_t>(*p++) << shift;
    return v;
}

// Copied by memcpy because a value may start at any offset, aligned or not. The bytes are in the
// machine's own order.
template <typename T> void putRaw(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

template <typename T> T getRaw(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
}

} // namespace

// Ten fields need 2 bytes a bitmap, so the row starts with 4 zero bytes. Assigning also drops what
// the string held before, which lets one scratch string serve row after row.
RowCodec::Writer::Writer(const RowCodec& codec, std::string& out)
    : out_(out), bitmapBytes_((codec.fieldCount() + 7) / 8) {
    out_.assign(2 * bitmapBytes_, '\0');
}

// Field 10 is bit 2 of byte 1. The fields must be written in ascending order, as readers find the
// values by walking the bits that way.
void RowCodec::Writer::mark(size_t i) {
    out_[i / 8] = static_cast<char>(out_[i / 8] | (1 << (i % 8)));
}
// The bit is already zero and a null takes no bytes.
void RowCodec::Writer::null(size_t) {}
void RowCodec::Writer::integer(size_t i, int32_t v) {
    mark(i);
    putRaw(out_, v);
}
void RowCodec::Writer::dateTime(size_t i, TDateTime v) {
    mark(i);
    putRaw(out_, v.us);
}
void RowCodec::Writer::boolean(size_t i, bool v) {
    mark(i);
    out_.push_back(v ? 1 : 0);
}
void RowCodec::Writer::text(size_t i, const char* p, size_t n) {
    mark(i);
    putVarint(out_, n);
    out_.append(p, n);
}
// The second bit tells readers to ignore the field's kind here: a storage byte, a length and the
// raw bytes follow instead.
void RowCodec::Writer::stored(size_t i, const StoredValue& v) {
    mark(i);
    out_[bitmapBytes_ + i / 8] = static_cast<char>(out_[bitmapBytes_ + i / 8] | (1 << (i % 8)));
    out_.push_back(static_cast<char>(v.storage));
    putVarint(out_, v.bytes.size());
    out_.append(v.bytes);
}

// The form written follows the type the value holds, while reading follows the field's kind, so
// the two must match unless the value is a StoredValue. An empty value matches no branch and stays
// null.
void RowCodec::Writer::value(size_t i, const Value& v) {
    if (const auto* n = std::get_if<int32_t>(&v))
        integer(i, *n);
    else if (const auto* s = std::get_if<std::string>(&v))
        text(i, s->data(), s->size());
    else if (const auto* t = std::get_if<TDateTime>(&v))
        dateTime(i, *t);
    else if (const auto* b = std::get_if<bool>(&v))
        boolean(i, *b);
    else if (const auto* f = std::get_if<StoredValue>(&v))
        stored(i, *f);
}

// `values` must hold at least one entry for each field.
void RowCodec::encode(const std::vector<Value>& values, std::string& out) const {
    Writer w(*this, out);
    for (size_t i = 0; i < kinds_.size(); ++i)
        w.value(i, values[i]);
}

void RowCodec::decode(const uint8_t* row, std::vector<Value>& out) const {
    out.resize(kinds_.size());
    const size_t bitmapBytes = (kinds_.size() + 7) / 8;
    const uint8_t* bitmap = row;
    const uint8_t* storedBitmap = row + bitmapBytes;
    const uint8_t* p = row + 2 * bitmapBytes;
    for (size_t i = 0; i < kinds_.size(); ++i) {
        const uint8_t bit = static_cast<uint8_t>(1 << (i % 8));
        if (!(bitmap[i / 8] & bit)) {
            // `p` stays put: the next non-null value starts here.
            out[i] = std::monostate{};
            continue;
        }
        if (storedBitmap[i / 8] & bit) {
            StoredValue v;
            v.storage = static_cast<StoredValue::Storage>(*p++);
            const size_t n = getVarint(p);
            v.bytes.assign(reinterpret_cast<const char*>(p), n);
            p += n;
            out[i] = std::move(v);
            continue;
        }
        switch (kinds_[i]) {
        case FieldKind::Integer:
            out[i] = getRaw<int32_t>(p);
            break;
        case FieldKind::DateTime:
            out[i] = TDateTime{getRaw<int64_t>(p)};
            break;
        case FieldKind::Boolean:
            out[i] = (*p++ != 0);
            break;
        case FieldKind::String:
        case FieldKind::Memo: {
            const size_t n = getVarint(p);
            out[i] = std::string(reinterpret_cast<const char*>(p), n);
            p += n;
            break;
        }
        }
    }
}

// The address returned stays valid while the chunk lives, whichever arena owns it, because a
// growing chunk list moves only the owning pointers.
const uint8_t* Arena::store(const std::string& bytes) {
    const size_t n = bytes.size();
    if (n > left_) {
        // A row over a quarter of a chunk is allocated at its exact size. A smaller one starts a
        // new chunk, so the tail abandoned in the old one is always under a quarter.
        const size_t size = n > kChunk / 4 ? n : kChunk;
        chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
        reserved_ += size;
        if (size == n) {
            // An oversized row gets a chunk of its own; the current chunk stays in use.
            std::memcpy(chunks_.back().get(), bytes.data(), n);
            return chunks_.back().get();
        }
        next_ = chunks_.back().get();
        // Remembered apart, since an oversized row's chunk may follow it in the list and the last
        // chunk need not be the one being filled.
        filling_ = next_;
        left_ = size;
    }
    uint8_t* at = next_;
    // The row's encoded bytes, no C string: nothing ends them.
    std::memcpy(at, bytes.data(), n); // NOLINT(bugprone-not-null-terminated-result)
    next_ += n;
    left_ -= n;
    return at;
}

// Hands over ownership without moving any row's bytes. Unless `all` is set, the chunk being filled
// stays, so this arena can go on storing in it; the receiver's own filling position is untouched.
void Arena::giveChunks(Arena& to, bool all) {
    std::unique_ptr<uint8_t[]> kept;
    for (auto& chunk : chunks_) {
        if (!all && chunk.get() == filling_) {
            kept = std::move(chunk);
            continue;
        }
        to.chunks_.push_back(std::move(chunk));
    }
    chunks_.clear();
    // The chunk being filled has exactly kChunk bytes, as oversized ones never become it.
    const size_t keptSize = kept ? kChunk : 0;
    to.reserved_ += reserved_ - keptSize;
    reserved_ = keptSize;
    if (kept) {
        chunks_.push_back(std::move(kept));
    } else {
        // The chunk now belongs to the other arena; no room left makes the next row open a new
        // one.
        filling_ = nullptr;
        next_ = nullptr;
        left_ = 0;
    }
}

void Arena::clear() {
    chunks_.clear();
    filling_ = nullptr;
    next_ = nullptr;
    left_ = 0;
    reserved_ = 0;
}

void RowStore::reset(std::vector<FieldKind> kinds) {
    // The old rows go first, as the new kinds could not decode them.
    clear();
    codec_ = RowCodec(std::move(kinds));
}

void RowStore::clear() {
    arena_.clear();
    rows_.clear();
    rows_.shrink_to_fit();
}

// Both stores must have the same field kinds, as only pointers and chunks move. With `all` false,
// some rows taken may still lie in the chunk `from` keeps, so `from` must be neither cleared nor
// destroyed before a later call hands that chunk over.
void RowStore::takeRows(RowStore& from, bool all) {
    rows_.insert(rows_.end(), from.rows_.begin(), from.rows_.end());
    from.rows_.clear();
    from.arena_.giveChunks(arena_, all);
}

void RowStore::append(const std::vector<Value>& values) {
    codec_.encode(values, scratch_);
    rows_.push_back(arena_.store(scratch_));
}

void RowStore::values(size_t row, std::vector<Value>& out) const {
    // A null pointer stands for a row without encoded bytes, read as default values.
    if (rows_[row])
        codec_.decode(rows_[row], out);
    else
        out.assign(codec_.fieldCount(), Value{});
}

// The new encoding may differ in length, so it is stored afresh; the old bytes stay in the arena
// until it is cleared.
void RowStore::replace(size_t row, const std::vector<Value>& values) {
    codec_.encode(values, scratch_);
    rows_[row] = arena_.store(scratch_);
}

// Gives the start of field `i`, or null for a null value, leaving `stored` unset. Lengths vary, so
// the values before it are stepped over: after an Integer and the text "abc", a third field starts
// at 2 + 4 + 1 + 3 = 10.
const uint8_t* RowCodec::find(const uint8_t* row, size_t i, bool& stored) const {
    const size_t bitmapBytes = (kinds_.size() + 7) / 8;
    const uint8_t* bitmap = row;
    const uint8_t* storedBitmap = row + bitmapBytes;
    const auto has = [](const uint8_t* bits, size_t k) {
        return ((bits[k / 8] >> (k % 8)) & 1) != 0;
    };
    if (!has(bitmap, i)) return nullptr;
    const uint8_t* p = row + 2 * bitmapBytes;
    for (size_t k = 0; k < i; ++k) { // past the values before it
        if (!has(bitmap, k)) continue;
        if (has(storedBitmap, k)) {
            ++p;
            const size_t n = getVarint(p);
            p += n;
            continue;
        }
        switch (kinds_[k]) {
        case FieldKind::Integer:
            p += sizeof(int32_t);
            break;
        case FieldKind::DateTime:
            p += sizeof(int64_t);
            break;
        case FieldKind::Boolean:
            ++p;
            break;
        case FieldKind::String:
        case FieldKind::Memo: {
            const size_t n = getVarint(p);
            p += n;
            break;
        }
        }
    }
    stored = has(storedBitmap, i);
    return p;
}

// Decodes a single field without building the others; its cases must stay in step with decode.
Value RowCodec::valueOf(const uint8_t* row, size_t i) const {
    bool stored = false;
    const uint8_t* p = find(row, i, stored);
    if (p == nullptr) return std::monostate{};
    if (stored) {
        StoredValue v;
        v.storage = static_cast<StoredValue::Storage>(*p++);
        const size_t n = getVarint(p);
        v.bytes.assign(reinterpret_cast<const char*>(p), n);
        return v;
    }
    switch (kinds_[i]) {
    case FieldKind::Integer:
        return getRaw<int32_t>(p);
    case FieldKind::DateTime:
        return TDateTime{getRaw<int64_t>(p)};
    case FieldKind::Boolean:
        return *p != 0;
    case FieldKind::String:
    case FieldKind::Memo:
        break;
    }
    const size_t n = getVarint(p);
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The view points into the row's own bytes, so it lasts only as long as their chunk and has no
// terminator. A StoredValue yields its raw bytes whatever the field's kind; nulls and other
// non-text fields give false and leave `out` alone.
bool RowCodec::textOf(const uint8_t* row, size_t i, std::string_view& out) const {
    bool stored = false;
    const uint8_t* p = find(row, i, stored);
    if (p == nullptr) return false;
    if (stored)
        ++p; // the storage byte
    else if (kinds_[i] != FieldKind::String && kinds_[i] != FieldKind::Memo)
        return false;
    const size_t n = getVarint(p);
    out = std::string_view(reinterpret_cast<const char*>(p), n);
    return true;
}

} // namespace ax1
