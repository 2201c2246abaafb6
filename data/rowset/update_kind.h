// The kind of a cached change.
#pragma once

namespace ax1 {

// The kind of a cached change; also the index of its statement in the update object.
enum class UpdateKind { ukModify = 0, ukInsert = 1, ukDelete = 2 };

} // namespace ax1
