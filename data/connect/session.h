// The session "Default" (TSession): the connections of the program, found by their DatabaseName.
#pragma once

#include <string>
#include <vector>

namespace ax1 {

class TDatabase;

class TSession {
public:
    explicit TSession(std::string name);
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    const std::string& sessionName() const { return name_; }
    // The first database whose DatabaseName equals `name` without regard to case, or nullptr.
    TDatabase* findDatabase(const std::string& name) const;

    // The session "Default", made at start-up by the program shell.
    static TSession& defaultSession();
    // The session named `name` (without regard to case); throws EDatabaseError
    // "Invalid session name %s" when none has that name.
    static TSession& find(const std::string& name);

private:
    friend class TDatabase;
    static std::vector<TSession*>& registry();
    std::string name_;
    std::vector<TDatabase*> databases_;
};

} // namespace ax1
