// The error kinds of the data layer. Every failure is raised as one of these, carrying the text
// the user sees; nothing in the data layer returns error codes.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ax1 {

// Base of every error the program raises on purpose.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// A rule of fields, row set or connection was broken.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// One diagnostic record of the engine (an ODBC driver or the driver manager).
struct DiagRecord {
    std::string sqlState;
    long native = 0;
    std::string text;
};

// The database engine refused a call. The message is the engine's own lines, each once, joined
// by line breaks; with no line at all it is "Engine error $XXXX".
class EDBEngineError : public EDatabaseError {
public:
    EDBEngineError(std::string message, std::vector<DiagRecord> records, int returnCode)
        : EDatabaseError(std::move(message)), records_(std::move(records)),
          returnCode_(returnCode) {}
    const std::vector<DiagRecord>& records() const noexcept { return records_; }
    int returnCode() const noexcept { return returnCode_; }

private:
    std::vector<DiagRecord> records_;
    int returnCode_;
};

// A commit whose answer never came: the connection went while it waited, so whether the
// database committed is not known. Never taken for a cancel, also when a cancel broke the wait.
class EOutcomeUnknown : public EDBEngineError {
public:
    explicit EOutcomeUnknown(const EDBEngineError& e) : EDBEngineError(e) {}
};

// A save that wrote nothing, for a reason that passes (the connection to the server lost, a lock
// of another user not released within the bound, a commit the database did not take): its
// changes stay for the next try. The message says why, in the program's language, followed by
// the engine's lines.
class ENotWritten : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A text could not be converted (a date text that cannot be read).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Long work the operator cancelled (a save, a read, a connect): the message says what was
// cancelled, in the program's language.
class ECancelled : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The silent abort: ends an operation without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception(std::string()) {}
};

// The "%s: %s" form of a message raised by a named component, e.g. "Query1: ...".
inline std::string componentMessage(const std::string& component, const std::string& message) {
    return component + ": " + message;
}

// printf-like filling of the single "%s" placeholders of the fixed message texts, in order.
std::string format(std::string pattern, const std::vector<std::string>& args);

} // namespace ax1
