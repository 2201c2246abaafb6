// The limits of a bound edit's text in code page 950, and the validator that keeps them.
#pragma once

#include <QValidator>

#include <cstddef>

namespace ax1 {

// What a bound edit's text may become: at most `bytes` bytes of code page 950 (0: no limit) and
// at most `foreign` characters that code page 950 cannot hold (counted as cp950Count does).
struct EditLimits {
    std::size_t bytes = 0;
    std::size_t foreign = 0;
};

// Side-effect free: typed keys, input-method commits and pastes that would break the limits are
// refused. The limits are read at each validation, from the edit that holds them.
class Cp950Validator : public QValidator {
public:
    Cp950Validator(QObject* parent, const EditLimits& limits);

    State validate(QString& input, int& pos) const override;

private:
    const EditLimits& limits_;
};

} // namespace ax1
