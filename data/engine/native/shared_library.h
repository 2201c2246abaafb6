// A shared library loaded while the program runs (dlopen), for the databases' client libraries:
// the native read needs libsqlite3 or libpq only once a data source of their driver is opened,
// so the program does not load them (and libpq's chain of Kerberos, TLS and LDAP libraries)
// before its window shows. Private to the data layer.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace ax1::native {

// The loader's refusal: the library or one of its functions is not there. Never shown to the
// operator: the native read then gives way to the driver.
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One library, loaded as the driver manager loads a driver (each function bound at its first
// call, unless the library asks for all at once), never unloaded from the process once loaded (a
// cancel request may still run in it on a thread of its own when the program ends).
class SharedLibrary {
public:
    // Loads `soname` as the dynamic loader finds it; throws LibraryLoadError with its reason.
    explicit SharedLibrary(const char* soname);

    // The function of that name; throws LibraryLoadError naming it when the library has none.
    template <class Function> void bind(Function*& function, const char* name) const {
        function = reinterpret_cast<Function*>(symbol(name));
    }
    const std::string& soname() const { return soname_; }

private:
    void* symbol(const char* name) const;

    struct Close {
        void operator()(void* handle) const noexcept;
    };
    std::unique_ptr<void, Close> handle_;
    std::string soname_;
};

// Whether the client libraries may be loaded: always in the program.
bool clientLibrariesAllowed();

#if AX1_TEST_SEAMS
// The seam of the test builds: while refused, every client library is taken as one that cannot
// be loaded (as on a system without it), whether or not it was loaded before.
void refuseClientLibraries(bool refused);
#endif

} // namespace ax1::native
