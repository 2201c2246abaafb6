#include "common/locales.h"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ax1::test {

namespace fs = std::filesystem;

namespace {

// The locales built, and the name of their set (a new set, a new folder: one in place is never
// added to).
constexpr const char* kBuilt[] = {"zh_TW.BIG5", "zh_TW.UTF-8", "de_DE.UTF-8"};
constexpr const char* kSetName = "test-locales-zh-de-";

// The folder with the locales localedef made: in the build folder, made by the first test that
// needs it and kept for every later run (a folder per C library version, whose compiled locales
// only it reads). Test processes running side by side each build into a folder of their own and
// rename it into place; the one that comes second throws its copy away.
const std::string& localeDir() {
    static const std::string dir = [] {
        const fs::path target =
            fs::path(AX1_BINARY_DIR) / (std::string(kSetName) + gnu_get_libc_version());
        const auto complete = [](const fs::path& d) {
            std::error_code ec;
            for (const char* name : kBuilt)
                if (!fs::exists(d / name, ec)) return false;
            return true;
        };
        if (complete(target)) return target.string();
        std::string templ = (fs::path(AX1_BINARY_DIR) / "test-locales.new-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the test locales");
        for (const std::string name : kBuilt) {
            // "zh_TW.BIG5": the locale source zh_TW, the character map BIG5.
            const size_t dot = name.find('.');
            const std::string cmd = "localedef -i " + name.substr(0, dot) + " -f " +
                                    name.substr(dot + 1) + " '" + templ + "/" + name +
                                    "' >/dev/null 2>&1";
            // localedef exits 1 on mere warnings; the locale is there all the same. (The status
            // is named: a cast to void does not quiet the unused-result check fortified builds do.)
            [[maybe_unused]] const int status = std::system(cmd.c_str());
            if (!fs::exists(fs::path(templ) / name)) {
                std::error_code ec;
                fs::remove_all(templ, ec);
                throw std::runtime_error("localedef could not make " + name +
                                         " (the Debian package locales provides its sources)");
            }
        }
        // rename() of a folder is atomic and fails when the target is a folder with contents:
        // whoever comes first puts the whole set in place.
        if (std::rename(templ.c_str(), target.c_str()) != 0) {
            std::error_code ec;
            fs::remove_all(templ, ec);
            if (!complete(target))
                throw std::runtime_error("cannot put the test locales into " + target.string());
        }
        return target.string();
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
