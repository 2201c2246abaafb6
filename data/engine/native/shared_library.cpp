#include "data/engine/native/shared_library.h"

#include <dlfcn.h>

#include <atomic>

namespace ax1::native {

namespace {

std::string loaderError(const std::string& what) {
    const char* why = dlerror();
    return why != nullptr ? std::string(why) : what;
}

#if AX1_TEST_SEAMS
std::atomic<bool>& refused() {
    static std::atomic<bool> r{false};
    return r;
}
#endif

} // namespace

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    // RTLD_NODELETE: the handle's close leaves the code mapped, so that nothing still running
    // in it at exit (a detached cancel request) runs into unmapped code.
    handle_.reset(dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle_) throw LibraryLoadError(loaderError(soname_ + ": cannot be loaded"));
}

void* SharedLibrary::symbol(const char* name) const {
    (void)dlerror();
    void* address = dlsym(handle_.get(), name);
    if (address == nullptr) throw LibraryLoadError(loaderError(soname_ + ": no function " + name));
    return address;
}

void SharedLibrary::Close::operator()(void* handle) const noexcept {
    dlclose(handle);
}

bool clientLibrariesAllowed() {
#if AX1_TEST_SEAMS
    return !refused();
#else
    return true;
#endif
}

#if AX1_TEST_SEAMS
void refuseClientLibraries(bool r) {
    refused() = r;
}
#endif

} // namespace ax1::native
