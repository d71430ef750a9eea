#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A small X client that holds a key combination on the root window of the default display and
// dates each KeyPress of it on the monotonic clock as it arrives, on a thread of its own that
// does nothing else. Timed from the start of the `xdotool key` that sends it, this is the key's
// delivery alone: what every contender's figure includes before its own work begins.
class KeyDelivery {
public:
    KeyDelivery() = default;
    ~KeyDelivery() { stop(); }
    KeyDelivery(const KeyDelivery &) = delete;
    KeyDelivery &operator=(const KeyDelivery &) = delete;

    // Grabs the keysym ("F3") with the modifier masks, also with CapsLock and NumLock on; false
    // when there is no display or another client holds it.
    bool start(const char *keysym, unsigned modifiers);
    void stop();

    // Milliseconds from `sent` (seconds on the monotonic clock) to the first KeyPress that
    // arrived after it and before `until`; NAN when none did.
    double delivery_ms(double sent, double until) const;

private:
    void read_events();

    void *m_display = nullptr; // Display *, kept out of this header for Xlib's macros
    std::thread m_reader;
    std::atomic<bool> m_stopping { false };
    mutable std::mutex m_mutex;
    std::vector<double> m_arrivals;
};
