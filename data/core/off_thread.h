// Work the program no longer waits for, and calls made later from a thread of their own: what
// lets the window's thread go on while a server does not answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ax1 {

// A thread the program does not wait for now (a read stopped, a connection being closed, a
// connect given up): it owns, or shares, all it touches and ends on its own; `finished` says
// whether it has (callable from any thread). Threads let go are joined at the end of the
// program, up to its deadline (joinLetGo).
void letGo(std::thread thread, std::function<bool()> finished);
// `task` on a thread of its own, let go at once.
void letGo(std::function<void()> task);
// Waits for the threads let go until `deadline`; true when every one has ended. Those still
// running then are left to the end of the process.
bool joinLetGo(std::chrono::steady_clock::time_point deadline);

// A call of `action` after `bound`, on a thread of its own, unless disarmed first; an action that
// answers false (it cannot be done yet) is called again every tenth of a second while the alarm
// stays armed. disarm() waits for a call under way, so that `action` never runs once it has
// returned: `action` may refer to what lives as long as the alarm is armed, and must be quick.
class Alarm {
public:
    Alarm() = default;
    ~Alarm() { disarm(); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    void arm(std::chrono::milliseconds bound, std::function<bool()> action);
    void disarm() noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ax1
