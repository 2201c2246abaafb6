"""What a screen reader is told of Project1, read through AT-SPI (pyatspi).

    accessible_tree.py APPLICATION_NAME SECONDS

Waits until the application shows its window "Form1" on the accessibility bus, then checks:
the top level is a frame named "Form1"; every bound edit and the memo (the text objects) is
editable and not read-only in the browse state, since the first key starts the edit; the edits
still give their text through the text interface. Prints one line per object checked; exits 1
with the faults found.
"""
import sys
import time

import pyatspi


def find_form(app_name, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != app_name:
                continue
            for window in app:
                if window is not None and window.name == "Form1":
                    return window
        time.sleep(0.2)
    return None


def states_of(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def texts_under(accessible):
    for child in accessible:
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_TEXT:
            yield child
        else:
            yield from texts_under(child)


def main():
    app_name, seconds = sys.argv[1], float(sys.argv[2])
    form = find_form(app_name, seconds)
    if form is None:
        print(f"no window Form1 of {app_name} on the accessibility bus")
        return 1
    faults = []
    role = form.getRoleName()
    print(f"window: {role} '{form.name}'")
    if form.getRole() != pyatspi.ROLE_FRAME:
        faults.append(f"the window is a {role}, not a frame")

    texts = list(texts_under(form))
    names = [t.name for t in texts]
    print(f"text objects: {', '.join(names)}")
    for wanted in ("ORDER_NO", "GRADE", "DATE_1", "SCRIP"):
        if wanted not in names:
            faults.append(f"no text object named {wanted}")
    for text in texts:
        states = states_of(text)
        print(f"  {text.name}: {', '.join(sorted(states))}")
        if "editable" not in states:
            faults.append(f"{text.name} is not editable")
        if "read only" in states:
            faults.append(f"{text.name} is read-only")
    order_no = next((t for t in texts if t.name == "ORDER_NO"), None)
    if order_no is not None:
        shown = order_no.queryText().getText(0, -1)
        print(f"ORDER_NO shows '{shown}'")
        if shown != "A0001":
            faults.append(f"ORDER_NO gives the text '{shown}', not 'A0001'")
    for fault in faults:
        print(f"FAULT: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
