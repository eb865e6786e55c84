// Watches how late the host runs this program. On a busy PC a thread that should wake now may run
// a hundred milliseconds later, and the bytes of a serial device wait as long in the kernel before
// the program sees them: a time measured across such a stall is the host's, not the reader's.
//
// A thread wakes every kTick and notes how much later than due it woke and, where the platform
// has pseudo-terminals, how long one byte took through one: the kernel's path for the bytes of a
// serial device (its receive buffers are pushed to the reader of the device by a kernel worker
// that waits for a processor like any thread). One watch serves every reader of a run: its cost
// does not grow with the readers.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace torven::qualify {

class HostWatch {
  public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kTick{10};

    class Path;
    HostWatch();  // starts the watching thread, with the platform's byte path (OpenPath)
    // ... with this byte path (none: the wake-ups alone).
    explicit HostWatch(std::unique_ptr<Path> path);
    ~HostWatch();  // stops it
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    // The longest stretch of [from, to] in which the host was late, in milliseconds.
    double LateBetween(Time from, Time to) const;

    // A byte path through the kernel as a serial device's bytes take it (a pseudo-terminal),
    // where the platform has one (host_watch_posix.cpp, host_watch_win32.cpp).
    class Path {
      public:
        virtual ~Path() = default;
        // Sends one byte through and waits for it, at most `wait`; true when it came.
        virtual bool RoundTrip(std::chrono::milliseconds wait) = 0;
    };
    static std::unique_ptr<Path> OpenPath();

    // A byte that did not come through this many times in a row: the path is taken as broken
    // (its wait would count as the host's lateness on every tick) and the wake-ups alone watch.
    static constexpr int kLostBytesGiveUp = 3;
    // Whether the byte path still watches.
    bool PathWatches() const;

  private:
    void Watch();
    void Note(Time at, double lateMs);

    mutable std::mutex mutex_;
    struct Stall {
        Time end;
        double ms;
    };
    std::deque<Stall> stalls_;  // the late wake-ups of the last minute
    bool stop_ = false;
    std::unique_ptr<Path> path_;  // the watching thread's
    bool pathWatches_ = false;
    std::thread thread_;
};

}  // namespace torven::qualify
