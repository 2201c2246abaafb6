// One named parameter of a statement the update object runs: the value it is bound to, and the
// kind of the field that gave it.
#pragma once

#include "data/values/value.h"
#include "data/values/value_types.h"

#include <optional>
#include <string>

namespace ax1 {

struct TParam {
    std::string name;
    // The data type, the kind of the field that gave the value (a long memo gives String, see
    // parameterKind); none (unknown) until the parameter has been given a value.
    std::optional<FieldKind> dataType;
    Value value;           // std::monostate: sent as SQL NULL
    bool hasValue = false; // set once the parameter was given a value (null included)
};

} // namespace ax1
