/*
 * Names the field kinds, picks the kind a parameter is sent as, and rounds date-times to the
 * millisecond.
 */
#include "data/values/value_types.h"

namespace ax1 {

const char* typeName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Integer:
        return "Integer";
    case FieldKind::String:
        return "String";
    case FieldKind::DateTime:
        return "DateTime";
    case FieldKind::Boolean:
        return "Boolean";
    case FieldKind::Memo:
        return "Memo";
    }
    return "Unknown";
}

FieldKind parameterKind(FieldKind kind, int size) {
    return kind == FieldKind::Memo && size > 255 ? FieldKind::String : kind;
}

TDateTime toFieldPrecision(TDateTime t) {
    int64_t ms = t.us / 1000;
    int64_t rest = t.us % 1000;
    // The remainder is made non-negative, so a half rounds to the later millisecond on both sides
    // of zero: -1500 gives -1000, -1501 gives -2000.
    if (rest < 0) {
        rest += 1000;
        --ms;
    }
    if (rest >= 500) ++ms;
    return TDateTime{ms * 1000};
}

} // namespace ax1
