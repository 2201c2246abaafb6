// Locales for tests: those of the program's users, and one whose numbers are written otherwise
// (de_DE.UTF-8: a decimal comma). zh_TW.BIG5, zh_TW.UTF-8 and de_DE.UTF-8 are built with
// localedef once into a folder of the build folder, kept for later runs (LOCPATH; no root
// needed); a scope runs a part of a test under one of them or under C or C.UTF-8.
#pragma once

#include <string>

namespace ax1::test {

// The names the tests run under.
inline const char* const kUserLocales[] = {"C", "C.UTF-8", "zh_TW.UTF-8", "zh_TW.BIG5"};
// The names the tests of stored values run under: numbers with a decimal point and with a
// decimal comma, dates with two-digit and with four-digit years.
inline const char* const kValueLocales[] = {"C.UTF-8", "de_DE.UTF-8", "zh_TW.UTF-8"};

// Sets the process locale (LC_ALL) and the locale variables of the environment to `name` for
// its lifetime; the previous ones afterwards. Throws std::runtime_error when the
// locale cannot be made or set.
class LocaleScope {
public:
    explicit LocaleScope(const std::string& name);
    ~LocaleScope();
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string oldLocale_;
    std::string oldVars_[3];
    bool hadVar_[3] = {};
};

} // namespace ax1::test
