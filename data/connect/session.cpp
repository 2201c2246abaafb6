/*
 * Keeps a process-wide list of the live sessions, which enter it on construction and leave it on
 * destruction; look-ups by name walk that list and take the first match.
 */
#include "data/connect/session.h"

#include "data/connect/database.h"
#include "data/core/text.h"

#include <algorithm>

namespace ax1 {

std::vector<TSession*>& TSession::registry() {
    // A session's constructor completes this list before the session itself, so a static session
    // is destroyed first and its destructor can still use the list.
    static std::vector<TSession*> sessions;
    return sessions;
}

TSession::TSession(std::string name) : name_(std::move(name)) {
    registry().push_back(this);
}

TSession::~TSession() {
    for (TDatabase* db : databases_)
        db->session_ = nullptr;
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TDatabase* TSession::findDatabase(const std::string& name) const {
    for (TDatabase* db : databases_)
        if (sameText(db->databaseName(), name)) return db;
    return nullptr;
}

TSession& TSession::defaultSession() {
    static TSession session("Default");
    return session;
}

TSession& TSession::find(const std::string& name) {
    for (TSession* s : registry())
        if (sameText(s->sessionName(), name)) return *s;
    if (sameText(name, "Default")) return defaultSession();
    throw EDatabaseError(format("Invalid session name %s", {name}));
}

} // namespace ax1
