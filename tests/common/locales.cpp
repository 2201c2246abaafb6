#include "common/locales.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ax1::test {

namespace {

// The folder of the locales localedef made for this process, inside the build folder; removed
// when the process ends.
class LocaleFolder {
public:
    LocaleFolder() {
        const std::filesystem::path parent = std::filesystem::path(AX1_BINARY_DIR) / "test-locales";
        std::filesystem::create_directories(parent);
        std::string templ = (parent / "run-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the test locales");
        dir_ = templ;
    }
    ~LocaleFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    LocaleFolder(const LocaleFolder&) = delete;
    LocaleFolder& operator=(const LocaleFolder&) = delete;

    const std::string& dir() const { return dir_; }

    // Builds `name` ("zh_TW.BIG5": the locale source zh_TW, the character map BIG5) once.
    void make(const std::string& name) {
        const std::lock_guard lock(mutex_);
        if (made_.count(name) != 0) return;
        const size_t dot = name.find('.');
        const std::string cmd = "localedef -i " + name.substr(0, dot) + " -f " +
                                name.substr(dot + 1) + " '" + dir_ + "/" + name +
                                "' >/dev/null 2>&1";
        // localedef exits 1 on mere warnings; the locale is there all the same.
        (void)std::system(cmd.c_str());
        if (!std::filesystem::exists(dir_ + "/" + name))
            throw std::runtime_error("localedef could not make " + name +
                                     " (the Debian package locales provides its sources)");
        made_.insert(name);
    }

private:
    std::string dir_;
    std::mutex mutex_;
    std::set<std::string> made_;
};

LocaleFolder& localeFolder() {
    static LocaleFolder folder;
    return folder;
}

// The locales the system has whatever is installed; every other one is built.
bool builtIn(const std::string& name) {
    return name == "C" || name == "POSIX" || name == "C.UTF-8";
}

const char* const kVars[] = {"LC_ALL", "LANG", "LOCPATH"};

} // namespace

LocaleScope::LocaleScope(const std::string& name) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    oldLocale_ = current ? current : "C";
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(kVars[i]);
        hadVar_[i] = v != nullptr;
        oldVars_[i] = v ? v : "";
    }
    LocaleFolder& folder = localeFolder();
    if (!builtIn(name)) folder.make(name);
    setenv("LOCPATH", folder.dir().c_str(), 1);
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
