/*
 * Keeps each hook in one program-wide slot that setters overwrite and callers read afresh.
 */
#include "shell_hooks.h"

#include <utility>

namespace ax1 {

namespace {

// Built on first use, so static initialisers elsewhere may already set it.
ErrorReportHook& errorReportHook() {
    static ErrorReportHook hook;
    return hook;
}

BusyHook& busyHook() {
    static BusyHook hook;
    return hook;
}

} // namespace

void setApplicationErrorReport(ErrorReportHook hook) {
    errorReportHook() = std::move(hook);
}

void reportApplicationError(const std::exception& e) {
    // An empty std::function throws when called.
    if (errorReportHook()) errorReportHook()(e);
}

void setBusyHook(BusyHook hook) {
    busyHook() = std::move(hook);
}

BusyScope::BusyScope() {
    if (busyHook()) busyHook()(true);
}

BusyScope::~BusyScope() {
    if (busyHook()) busyHook()(false);
}

} // namespace ax1
