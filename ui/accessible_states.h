// What assistive technology is told of Form1 and its bound controls, where Qt's own accessible
// objects would not tell the truth.
#pragma once

namespace ax1 {

// Installs, once per process, the accessibility factory of the program's windows and bound
// controls:
//   - a form (TForm) is a frame (Qt makes a plain top-level widget a nameless filler), named by
//     its caption;
//   - a bound edit or memo that typing edits is editable and not read-only. Outside the edit
//     state the control is read-only to Qt, but the first key starts the edit state (Qt would
//     report the edit read-only, and the line edit editable too); without a field, or a memo
//     whose text is not loaded, it is read-only and not editable.
// Everything else of the controls' accessible objects is Qt's own. Call before the first window
// is shown; calling again does nothing.
void installAccessibleStates();

} // namespace ax1
