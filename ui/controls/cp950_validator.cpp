/*
 * Counts the text's code page 950 bytes and unrepresentable characters, and answers Invalid, never
 * Intermediate, past either limit, so a line edit refuses the change outright.
 */
#include "ui/controls/cp950_validator.h"

#include "data/values/cp950.h"

namespace ax1 {

Cp950Validator::Cp950Validator(QObject* parent, const EditLimits& limits)
    : QValidator(parent), limits_(limits) {}

QValidator::State Cp950Validator::validate(QString& input, int& /*pos*/) const {
    const Cp950Count count = cp950Count(input.toStdString());
    if (count.foreign > limits_.foreign) return Invalid;
    if (limits_.bytes != 0 && count.bytes > limits_.bytes) return Invalid;
    return Acceptable;
}

} // namespace ax1
