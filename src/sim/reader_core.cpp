/*
 * Runs the simulated reader apart from its transport. A derived class passes received bytes to
 * Feed, which cuts out request frames and gives each decoded command to Handle; the answer goes
 * back through Transmit and the derived Write. A changed card is saved before its answer is sent,
 * and a separate thread flushes the file to the disk. The card, the fault and the records are
 * guarded by mutex_; saveMutex_ is taken before it, never while it is held. A derived class calls
 * ClearStop before its serving thread starts and RequestStop before joining it.
 */
#include "sim/reader_core.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <fstream>
#include <thread>

#include "serial/frame.h"
#include "sim/errno_text.h"

namespace torven::sim {
namespace {

// The longest request frame: SOH, 255 command bytes, two digits, CR.
constexpr std::size_t kMaxRequestFrame = kMaxCommandLength + 4;
// One byte (start, 8 data, stop bit) at 115200 baud.
constexpr std::chrono::nanoseconds kByteTime{86806};
using SteadyClock = std::chrono::steady_clock;

}  // namespace

// protocol_ reads options_, so options_ must be declared before it in the class: members are
// initialised in the order of declaration.
ReaderCore::ReaderCore(ReaderOptions options)
    : options_(std::move(options)),
      protocol_(options_.serial, options_.version),
      cardPresent_(!options_.noCard),
      fault_(options_.fault) {
    // Started in the body, when the members the thread uses have all been built.
    if (!options_.cardFile.empty())
        flusher_ = std::jthread([this](std::stop_token stop) { FlushCardFile(stop); });
}

bool ReaderCore::Start(std::string* error) {
    std::lock_guard lifecycle(lifecycle_);
    if (running_)
        return true;
    // The card is loaded before Open, which may start the serving thread, so no request meets an
    // old card. Each start reads the file again; without a card file the card in memory stays.
    if (!LoadCard(error) || !Open(error))
        return false;
    running_ = true;
    return true;
}

// A derived class has to call this from its own destructor, as NetworkReader does: in the base
// destructor, Close would no longer reach the override.
void ReaderCore::Stop() {
    std::lock_guard lifecycle(lifecycle_);
    if (!running_)
        return;
    // Runs with lifecycle_ held and may join the serving thread, so nothing on that thread, the
    // AfterCommand hook included, may call Start, Stop or Running.
    Close();
    running_ = false;
}

bool ReaderCore::Running() const {
    std::lock_guard lifecycle(lifecycle_);
    return running_;
}

bool ReaderCore::LoadCard(std::string* error) {
    if (options_.cardFile.empty())
        return true;
    struct stat st {};
    if (::stat(options_.cardFile.c_str(), &st) == 0) {
        auto loaded = MifareCard::Load(options_.cardFile, error);
        if (!loaded)
            return false;
        std::lock_guard lock(mutex_);
        card_ = *loaded;
        return true;
    }
    if (errno != ENOENT) {
        // Only a missing file is made anew: a file that cannot be examined stays as it is.
        if (error)
            *error = ErrnoText(options_.cardFile);
        return false;
    }
    // Keeps a SaveCard on another thread from writing the same file at the same time.
    std::lock_guard save(saveMutex_);
    const MifareCard card;
    if (!card.Save(options_.cardFile, error))
        return false;
    FlushLater();
    std::lock_guard lock(mutex_);
    card_ = card;
    return true;
}

void ReaderCore::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
}

Fault ReaderCore::CurrentFault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

MifareCard ReaderCore::Card() const {
    std::lock_guard lock(mutex_);
    return card_;
}

void ReaderCore::SetCard(const MifareCard& card) {
    {
        std::lock_guard lock(mutex_);
        card_ = card;
    }
    // Called with mutex_ released, because SaveCard reads the card through Card, which locks it
    // again.
    SaveCard();
}

void ReaderCore::SetCardPresent(bool present) {
    std::lock_guard lock(mutex_);
    cardPresent_ = present;
}

bool ReaderCore::CardPresent() const {
    std::lock_guard lock(mutex_);
    return cardPresent_;
}

std::vector<std::string> ReaderCore::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void ReaderCore::ClearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    strayLateness_.clear();
}

std::string ReaderCore::LastSaveError() const {
    std::lock_guard lock(mutex_);
    return saveError_;
}

std::vector<std::chrono::microseconds> ReaderCore::StrayLateness() const {
    std::lock_guard lock(mutex_);
    return strayLateness_;
}

void ReaderCore::SetAfterCommand(AfterCommand hook) {
    std::lock_guard lock(afterMutex_);
    afterCommand_ = std::move(hook);
}

void ReaderCore::SaveCard() {
    if (options_.cardFile.empty())
        return;
    // The card is taken inside the save lock: whichever save runs last writes the newest card,
    // so the file never ends behind memory.
    std::lock_guard save(saveMutex_);
    const MifareCard card = Card();
    std::string error;
    const bool saved = card.Save(options_.cardFile, &error);
    {
        std::lock_guard lock(mutex_);
        // A failed save leaves the new card in memory and its reason for LastSaveError; the next
        // good save clears it.
        saveError_ = saved ? std::string() : error;
    }
    if (saved)
        FlushLater();
}

void ReaderCore::FlushLater() {
    std::lock_guard flush(flushMutex_);
    // A single flag, so several saves before the thread wakes share one flush.
    flushPending_ = true;
    flushDue_.notify_one();
}

void ReaderCore::FlushCardFile(std::stop_token stop) {
    std::unique_lock lock(flushMutex_);
    // Once stopped, the wait gives false at once, after a last flush of what is pending.
    while (flushDue_.wait(lock, stop, [this] { return flushPending_; })) {
        // Cleared before the flush: a save that ends during it sets the flag again and gets a
        // flush of its own. The lock is released meanwhile, so savers do not wait for the disk.
        flushPending_ = false;
        lock.unlock();
        if (options_.syncCardFile) {
            options_.syncCardFile(options_.cardFile);
        } else {
            std::string error;
            if (!MifareCard::Sync(options_.cardFile, &error)) {
                std::lock_guard state(mutex_);
                saveError_ = error;
            }
        }
        lock.lock();
    }
}

// Has to be called on the serving thread itself, since the timer slack is set for the calling
// thread.
void ReaderCore::BeginServing() {
#if defined(__linux__)
    // Sleeps end on time: the default slack of 50 us would be more than half a byte at 115200
    // baud.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void ReaderCore::RequestStop() {
    {
        // The lock is needed although stopping_ is atomic: without it the notification could fall
        // between WaitForStop's test and its sleep, and the wait would last its full time.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopChanged_.notify_all();
}

void ReaderCore::ClearStop() {
    std::lock_guard lock(stopMutex_);
    stopping_ = false;
}

// True when a stop was requested, at once if it already was; false when the time ran out.
bool ReaderCore::WaitForStop(int timeoutMs) {
    std::unique_lock lock(stopMutex_);
    return stopChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return stopping_.load(); });
}

// For a new client: half a request from the last one must not join the new one's bytes.
void ReaderCore::DropRequest() {
    rx_.clear();
}

// rx_ lasts between calls, so a frame may arrive in pieces. A start byte drops whatever was
// collected and begins anew.
void ReaderCore::Feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !stopping_; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte == kRequestStart) {
            rx_.assign(1, bytes[i]);
            continue;
        }
        if (rx_.empty())
            continue;  // noise outside a frame
        rx_.push_back(bytes[i]);
        // Tested before the length: with 255 command bytes the limit is 259, so a 259th byte that
        // ends the frame is accepted, while another one there drops it.
        if (byte == kFrameEnd) {
            std::string command;
            const std::string frame = std::move(rx_);
            rx_.clear();
            // A frame that does not decode gets no answer and is not recorded in commands_.
            if (DecodeRequestFrame(frame, command))
                Handle(command, frame);
        } else if (rx_.size() >= kMaxRequestFrame) {
            rx_.clear();  // too long for a request: wait for the next start byte
        }
    }
}

void ReaderCore::Handle(const std::string& command, const std::string& frame) {
    std::string payload;
    Fault fault;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        // A copy, so one fault holds for the whole answer; a SetFault from the hook counts from
        // the next command.
        fault = fault_;
        const MifareCard before = card_;
        payload = protocol_.Answer(command, cardPresent_ ? &card_ : nullptr);
        // Compares contents, so a command that writes the same bytes again causes no save.
        changed = !(card_ == before);
    }
    if (changed)
        SaveCard();
    {
        // mutex_ is free here, so the hook may call Card or SetFault, but not SetAfterCommand,
        // which locks afterMutex_.
        std::lock_guard lock(afterMutex_);
        if (afterCommand_)
            afterCommand_(command);
    }
    const std::string wire =
        (fault.kind == Fault::Kind::Echo ? frame : std::string()) + WireBytes(payload, fault);
    if (wire.empty())
        return;
    SteadyClock::time_point end;
    std::chrono::microseconds late{0};
    if (!Transmit(wire, fault.kind == Fault::Kind::SplitFrame ? fault.gapMs : 0, SteadyClock::now(),
                  end, late)) {
        return;
    }
    // The stray frame starts its delay after the answer's last byte.
    const std::string stray = StrayBytes(payload, fault);
    if (stray.empty())
        return;
    // The start is passed by value, so end can serve as the result as well.
    if (Transmit(stray, 0, end + std::chrono::microseconds(fault.delayUs), end, late)) {
        {
            std::lock_guard lock(mutex_);
            strayLateness_.push_back(late);
        }
        if (!options_.strayLog.empty())
            std::ofstream(options_.strayLog, std::ios::app) << late.count() << '\n';
    }
}

bool ReaderCore::Transmit(const std::string& bytes, int gapMs, SteadyClock::time_point start,
                          SteadyClock::time_point& end, std::chrono::microseconds& firstLate) {
    const auto lateness = [](SteadyClock::time_point due) {
        return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - due);
    };
    // Without pacing or gaps everything goes out in one Write, and end is the time that call
    // returned.
    if (gapMs <= 0 && !options_.pace) {
        std::this_thread::sleep_until(start);
        firstLate = lateness(start);
        const bool sent = Write(bytes.data(), bytes.size());
        end = SteadyClock::now();
        return sent;
    }
    // Paced, every byte is due on the baud clock: a byte held up goes out at once, so the
    // frame's time stays its nominal time however the thread is scheduled.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && gapMs > 0 && WaitForStop(gapMs))
            return false;
        // Paced, byte 0 is due about 87 us after start and byte 9 about 868 us. After a 50 ms gap
        // the due time is long past, so the gap alone sets the rhythm. Unpaced, start is not used
        // here.
        const auto due =
            options_.pace ? start + kByteTime * static_cast<long>(i + 1) : SteadyClock::now();
        std::this_thread::sleep_until(due);
        if (i == 0)
            firstLate = lateness(due);
        if (!Write(&bytes[i], 1))
            return false;
        // The nominal time when paced, so a late thread does not shift the stray frame that is
        // timed from it.
        end = options_.pace ? due : SteadyClock::now();
    }
    return true;
}

}  // namespace torven::sim
