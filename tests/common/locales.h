// The locales of the program's users, for tests: zh_TW.BIG5 and zh_TW.UTF-8 built with localedef
// once into a folder of the build folder, kept for later runs (LOCPATH; no root needed), and a
// scope that runs a part of a test under one of them (C, C.UTF-8, zh_TW.UTF-8 or zh_TW.BIG5).
#pragma once

#include <string>

namespace ax1::test {

// The names the tests run under.
inline const char* const kUserLocales[] = {"C", "C.UTF-8", "zh_TW.UTF-8", "zh_TW.BIG5"};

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
