#include "qualify/host_watch.h"

#include <algorithm>
#include <utility>

namespace torven::qualify {
namespace {

using Clock = std::chrono::steady_clock;

// Wake-ups later than this are the ordinary jitter of a scheduler, not a stall.
constexpr double kNoticedMs = 2;
// Stalls older than this are forgotten: no exchange lasts as long.
constexpr std::chrono::seconds kKept{60};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

HostWatch::HostWatch() : HostWatch(OpenPath()) {}

HostWatch::HostWatch(std::unique_ptr<Path> path)
    : path_(std::move(path)), pathWatches_(path_ != nullptr) {
    thread_ = std::thread([this] { Watch(); });
}

bool HostWatch::PathWatches() const {
    std::lock_guard lock(mutex_);
    return pathWatches_;
}

HostWatch::~HostWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
}

void HostWatch::Note(Time at, double lateMs) {
    if (lateMs < kNoticedMs)
        return;
    std::lock_guard lock(mutex_);
    stalls_.push_back({at, lateMs});
    while (!stalls_.empty() && stalls_.front().end < at - kKept) stalls_.pop_front();
}

void HostWatch::Watch() {
    Time due = Clock::now();
    int lostInARow = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
        }
        due += kTick;
        std::this_thread::sleep_until(due);
        const Time woke = Clock::now();
        double late = Ms(woke - due);
        if (path_) {
            // A byte through the kernel's path takes microseconds on a host that runs its
            // workers; what it takes beyond that, its bytes from a reader take too.
            const bool came = path_->RoundTrip(std::chrono::milliseconds(1000));
            const Time through = Clock::now();
            late = std::max(late, Ms(through - woke));
            Note(through, late);
            lostInARow = came ? 0 : lostInARow + 1;
            if (lostInARow >= kLostBytesGiveUp) {
                path_.reset();
                std::lock_guard lock(mutex_);
                pathWatches_ = false;
            }
        } else {
            Note(woke, late);
        }
        // A watch that fell behind starts afresh rather than waking at once for every tick
        // missed.
        const Time now = Clock::now();
        if (due < now - kTick)
            due = now;
    }
}

double HostWatch::LateBetween(Time from, Time to) const {
    const auto ms = [](Clock::duration d) { return Ms(d); };
    std::lock_guard lock(mutex_);
    double worst = 0;
    for (const Stall& s : stalls_) {
        const Time begin = s.end - std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double, std::milli>(s.ms));
        const Time a = std::max(begin, from);
        const Time b = std::min(s.end, to);
        if (b > a)
            worst = std::max(worst, ms(b - a));
    }
    return worst;
}

}  // namespace torven::qualify
