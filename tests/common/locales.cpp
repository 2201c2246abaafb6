#include "common/locales.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ax1::test {

namespace {

// The folder with the locales localedef made, made on first use and kept for the process.
const std::string& localeDir() {
    static const std::string dir = [] {
        std::string templ =
            (std::filesystem::temp_directory_path() / "ax1-locales-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the test locales");
        for (const char* charmap : {"BIG5", "UTF-8"}) {
            const std::string cmd = std::string("localedef -i zh_TW -f ") + charmap + " '" + templ +
                                    "/zh_TW." + charmap + "' >/dev/null 2>&1";
            // localedef exits 1 on mere warnings; the locale is there all the same. (The status
            // is named: a cast to void does not quiet the unused-result check fortified builds do.)
            [[maybe_unused]] const int status = std::system(cmd.c_str());
            if (!std::filesystem::exists(templ + "/zh_TW." + charmap))
                throw std::runtime_error(std::string("localedef could not make zh_TW.") + charmap +
                                         " (the Debian package locales provides its sources)");
        }
        return templ;
    }();
    return dir;
}

} // namespace

namespace {
const char* const kVars[] = {"LC_ALL", "LANG", "LOCPATH"};
}

LocaleScope::LocaleScope(const std::string& name) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    oldLocale_ = current ? current : "C";
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(kVars[i]);
        hadVar_[i] = v != nullptr;
        oldVars_[i] = v ? v : "";
    }
    setenv("LOCPATH", localeDir().c_str(), 1);
    setenv("LC_ALL", name.c_str(), 1);
    setenv("LANG", name.c_str(), 1);
    if (!std::setlocale(LC_ALL, name.c_str()))
        throw std::runtime_error("cannot set the locale " + name);
}

LocaleScope::~LocaleScope() {
    for (int i = 0; i < 3; ++i) {
        if (hadVar_[i])
            setenv(kVars[i], oldVars_[i].c_str(), 1);
        else
            unsetenv(kVars[i]);
    }
    std::setlocale(LC_ALL, oldLocale_.c_str());
}

} // namespace ax1::test
