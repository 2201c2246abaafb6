// The application error report: the box that shows an error no handler caught (and the error of
// a cached change while the change cache is applied), with the full-stop rule of its text.
#pragma once

#include <QString>

#include <exception>

namespace ax1 {

// The message under the full-stop rule: a "." is appended when the message is not empty and the
// first byte of the code-page-950 form of its last character is above 0x2E ('.').
inline QString withFullStop(const QString& message) {
    if (message.isEmpty()) return message;
    const char16_t last = message.back().unicode();
    // An ASCII character is its own single byte in code page 950. Every other character is a
    // double-byte character with a lead byte from 0x81, the single byte 0x80 (the euro sign), or
    // not representable and replaced by '?' (0x3F): all above '.', so all get the full stop.
    const bool needsStop = last >= 0x80 || last > u'.';
    return needsStop ? message + u'.' : message;
}

// Shows the report of `error`: releases a mouse capture; a silent abort (ax1::EAbort) shows
// nothing; any other error shows a critical box titled with the application title, one OK
// button, the message (UTF-8) under the full-stop rule, at the centre of the screen of the
// active window. Returns when the box is closed, with the active window and the input focus back
// where they were and the focused window unchanged. Never throws.
void reportError(const std::exception& error);

// The report for callers outside the event guard (the row set while it applies the change
// cache). Without an application object the message goes to stderr.
void showErrorReport(const std::exception& error);

} // namespace ax1
