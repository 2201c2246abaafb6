// The engine's errors as the operator is shown them: no password in them, and the advice the
// program adds to a missing table. Private to the data layer.
#pragma once

#include "data/connect/param.h"
#include "data/core/errors.h"

#include <vector>

namespace ax1 {

// The error of a refused connect with every password of `params` masked as "***" in its lines.
EDBEngineError withoutSecrets(const EDBEngineError& error, const std::vector<Param>& params);

// The error of a statement that names a missing table (as any driver's profile tells it) with a
// line added under the engine's own text that says how to make the table again; any other error
// as it is.
EDBEngineError withMissingTableAdvice(const EDBEngineError& error);

} // namespace ax1
