// The busy pointer (the hourglass) over every window of the program while long work runs.
#pragma once

namespace ax1 {

// Shows the busy pointer for its lifetime, also when the work in it fails. Scopes nest; a modal
// box that opens meanwhile shows the normal pointer (runModal).
class BusyPointer {
public:
    BusyPointer() { show(); }
    ~BusyPointer() { hide(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

    // The same in two calls, for the data layer's busy hook; every show() is followed by one
    // hide().
    static void show();
    static void hide();
};

} // namespace ax1
