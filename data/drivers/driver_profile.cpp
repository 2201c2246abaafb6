/*
 * Chooses the driver profile for a data source by searching the driver's library file name, then
 * its Driver entry, for known words, and supplies the base answers that a profile inherits where
 * it does not override them. Most of these are neutral values (zero, false, an empty text, no
 * settings) that tell the caller the driver has nothing special to do. The retry loop for locked
 * steps is shared by the profiles and varies only through the virtual isBusy. Nothing here keeps
 * state between calls.
 */
#include "data/drivers/driver_profile.h"

#include "data/connect/param_list.h"
#include "data/core/text.h"
#include "data/drivers/psqlodbc.h"
#include "data/drivers/sqliteodbc.h"
#include "data/drivers/standard.h"
#include "data/engine/odbc/installer.h"
#include "data/hooks/shell_hooks.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace ax1::drivers {

namespace {

constexpr unsigned kDefaultLoginTimeout = 15;

// Takes both texts by value because it lowers them in place; only ASCII letters are folded.
bool containsText(std::string haystack, std::string needle) {
    for (std::string* s : {&haystack, &needle})
        for (char& c : *s)
            c = lowerAscii(c);
    return haystack.find(needle) != std::string::npos;
}

// The profile a file name (of a library, or a driver's entry) tells, if any.
const DriverProfile* profileOfName(const std::string& text) {
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole text is
    // kept. Directories are cut off so that a folder called "sqlite" cannot decide the profile.
    const std::string name = text.substr(text.find_last_of('/') + 1);
    if (containsText(name, "sqlite")) return &sqliteodbc::profile();
    if (containsText(name, "psqlodbc") || containsText(name, "postgres"))
        return &psqlodbc::profile();
    return nullptr;
}

} // namespace

EDatabaseError DriverProfile::refusal(const std::string& key, const char* driver, const char* why) {
    return EDatabaseError(format("The value of %s cannot be passed to the %s driver in a "
                                 "connection string: %s",
                                 {key, driver, why}));
}

bool DriverProfile::isLogSwitch(const std::string& key) const {
    return sameText(key, "Tracefile") || sameText(key, "CommLog") || sameText(key, "Debug");
}

void DriverProfile::addOwnPairs(std::vector<std::string>&, const std::vector<Param>&,
                                const std::vector<Param>&, bool) const {}

unsigned DriverProfile::loginTimeout(const std::vector<Param>&) const {
    return kDefaultLoginTimeout;
}

// A login timeout of 0 means no limit on the connect, which is no use as a bound, so 15 stands in
// for it. The call is virtual: a profile that overrides only loginTimeout changes this result too.
unsigned DriverProfile::connectBound(const std::vector<Param>& dataSource) const {
    const unsigned login = loginTimeout(dataSource);
    return login != 0 ? login : kDefaultLoginTimeout;
}

unsigned DriverProfile::prepareSession(odbc::Connection&) const {
    return 0;
}

unsigned DriverProfile::busyBoundMs(const std::vector<Param>&) const {
    return 0;
}

bool DriverProfile::isBusy(const EDBEngineError&) const {
    return false;
}

// `step` runs at least once, even with a bound of 0, and is started again from its beginning, so
// it must be repeatable after a busy error. The deadline is looked at only after a failure: a step
// that itself takes long can end past it.
void DriverProfile::runPastLocks(unsigned boundMs, const WorkProgress* progress,
                                 const std::function<void()>& step) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        try {
            step();
            return;
        } catch (const EDBEngineError& e) {
            // With the base isBusy, which returns false, the first error leaves at once whatever
            // the bound. The bare throw keeps the exception's own type and records.
            if (!isBusy(e) || std::chrono::steady_clock::now() >= until ||
                (progress != nullptr && progress->cancelled()))
                throw;
        }
    }
}

bool DriverProfile::recoverRefusedRollback(odbc::Connection&, const EDBEngineError&) const {
    return false;
}

bool DriverProfile::isLockBound(const EDBEngineError& error) const {
    // The standard's serialization failure (40001) and its timeout (HYT00); a driver that
    // waits for locks itself says more in its own profile.
    return std::any_of(error.records().begin(), error.records().end(), [](const DiagRecord& r) {
        return r.sqlState == "40001" || r.sqlState == "HYT00";
    });
}

bool DriverProfile::isRefusal(const EDBEngineError& error) const {
    // The standard's classes of a refusal of the values: data exception (22), integrity
    // constraint (23), check option (44).
    return std::any_of(error.records().begin(), error.records().end(), [](const DiagRecord& r) {
        // A full five-character state is required: "23505" counts as a refusal, a bare "23" does
        // not.
        return r.sqlState.size() == 5 &&
               (r.sqlState.starts_with("22") || r.sqlState.starts_with("23") ||
                r.sqlState.starts_with("44"));
    });
}

std::string DriverProfile::sessionStatementBound(odbc::Connection&) const {
    return {};
}

void DriverProfile::boundNextStatement(odbc::Connection&, unsigned) const {}

void DriverProfile::boundLaterLocks(odbc::Connection&, unsigned, const std::string&) const {}

std::string DriverProfile::transactionStatusQuery(const std::string&) const {
    return {};
}

std::string DriverProfile::writeLockStatement(const std::string&, const std::string&) const {
    return {};
}

std::optional<native::Settings> DriverProfile::nativeSettings(const std::string&,
                                                              const std::string&,
                                                              const std::vector<Param>&) const {
    return std::nullopt;
}

bool DriverProfile::namesMissingTable(const DiagRecord&) const {
    return false;
}

DataSourceDriver driverOf(const std::vector<Param>& dataSource) {
    // The standard profile is set first, so the pointer is never null, even when no name matches.
    DataSourceDriver out{&standard::profile(), {}};
    const Param* driver = findParam(dataSource, "Driver");
    if (driver == nullptr) return out;
    const std::string library = odbc::driverLibrary(driver->second);
    out.library = library.substr(library.find_last_of('/') + 1);
    // The library goes first because an entry can have any name: one called "Main" whose library
    // is libsqlite3odbc.so still gets the sqliteodbc profile. The entry's text decides when the
    // library's name tells nothing.
    for (const std::string& text : {library, driver->second}) {
        if (const DriverProfile* profile = profileOfName(text)) {
            out.profile = profile;
            break;
        }
    }
    return out;
}

const DriverProfile& profileOf(const std::vector<Param>& dataSource) {
    return *driverOf(dataSource).profile;
}

bool namesMissingTable(const DiagRecord& record) {
    for (const DriverProfile* p :
         {&sqliteodbc::profile(), &psqlodbc::profile(), &standard::profile()})
        if (p->namesMissingTable(record)) return true;
    return false;
}

// "30s" gives 30; "abc", " 30" and "-5" give nothing, since from_chars skips no blanks and takes
// no sign for an unsigned type. A number too large for unsigned gives nothing rather than a
// cut-off value.
std::optional<unsigned> leadingNumber(const std::string& text) {
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p == text.data()) return std::nullopt;
    return v;
}

} // namespace ax1::drivers
