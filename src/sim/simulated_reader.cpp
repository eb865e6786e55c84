#include "sim/simulated_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>

#include "serial/frame.h"
#include "sim/errno_text.h"

namespace torven::sim {
namespace {

// The longest request frame: SOH, 255 command bytes, two digits, CR.
constexpr std::size_t kMaxRequestFrame = kMaxCommandLength + 4;
// How long a write may wait for room in the terminal's queue before the answer is dropped.
constexpr int kWriteWaitMs = 1000;
// One byte (start, 8 data, stop bit) at 115200 baud.
constexpr std::chrono::nanoseconds kByteTime{86806};
using SteadyClock = std::chrono::steady_clock;

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string ReadLink(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Removes `path` only when it is a symbolic link to `target`: never anybody else's file or link.
void RemoveOwnLink(const std::string& path, const std::string& target) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ReadLink(path) == target) {
        ::unlink(path.c_str());
    }
}

// A new symbolic link to `target` under a name of its own beside `link`.
bool MakeFreshLink(const std::string& link, const std::string& target, std::string& made,
                   std::string* error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = link + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        if (::symlink(target.c_str(), made.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    if (error)
        *error = ErrnoText(made);
    return false;
}

}  // namespace

SimulatedReader::SimulatedReader(ReaderOptions options)
    : options_(std::move(options)),
      protocol_(options_.serial, options_.version),
      cardPresent_(!options_.noCard),
      fault_(options_.fault) {}

SimulatedReader::~SimulatedReader() {
    Stop();
}

bool SimulatedReader::Start(std::string* error) {
    std::lock_guard lifecycle(lifecycle_);
    if (running_)
        return true;

    if (!options_.cardFile.empty()) {
        struct stat st {};
        if (::stat(options_.cardFile.c_str(), &st) == 0) {
            auto loaded = MifareCard::Load(options_.cardFile, error);
            if (!loaded)
                return false;
            std::lock_guard lock(mutex_);
            card_ = *loaded;
        } else if (errno == ENOENT) {
            std::lock_guard save(saveMutex_);
            const MifareCard card;
            if (!card.Save(options_.cardFile, error))
                return false;
            std::lock_guard lock(mutex_);
            card_ = card;
        } else {
            // Only a missing file is made anew: a file that cannot be examined stays as it is.
            if (error)
                *error = ErrnoText(options_.cardFile);
            return false;
        }
    }
    if (::pipe(wake_) != 0) {
        if (error)
            *error = ErrnoText("pipe");
        return false;
    }
    for (int fd : wake_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!OpenTerminal(error) || !MakeLink(error)) {
        CloseTerminal();
        CloseFd(wake_[0]);
        CloseFd(wake_[1]);
        return false;
    }
    StartThread();
    running_ = true;
    return true;
}

void SimulatedReader::Stop() {
    std::lock_guard lifecycle(lifecycle_);
    if (!running_)
        return;
    Disconnect();
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
    running_ = false;
}

bool SimulatedReader::Running() const {
    std::lock_guard lifecycle(lifecycle_);
    return running_;
}

void SimulatedReader::Unplug() {
    std::lock_guard lifecycle(lifecycle_);
    if (!running_ || master_ < 0)
        return;
    Disconnect();
}

bool SimulatedReader::Replug(std::string* error) {
    {
        std::lock_guard lifecycle(lifecycle_);
        if (running_) {
            if (master_ >= 0)
                Disconnect();
            if (!OpenTerminal(error) || !MakeLink(error)) {
                CloseTerminal();
                return false;
            }
            StartThread();
            return true;
        }
    }
    return Start(error);
}

std::string SimulatedReader::SlavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

void SimulatedReader::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
}

Fault SimulatedReader::CurrentFault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

MifareCard SimulatedReader::Card() const {
    std::lock_guard lock(mutex_);
    return card_;
}

void SimulatedReader::SetCard(const MifareCard& card) {
    {
        std::lock_guard lock(mutex_);
        card_ = card;
    }
    SaveCard();
}

void SimulatedReader::SetCardPresent(bool present) {
    std::lock_guard lock(mutex_);
    cardPresent_ = present;
}

bool SimulatedReader::CardPresent() const {
    std::lock_guard lock(mutex_);
    return cardPresent_;
}

std::vector<std::string> SimulatedReader::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void SimulatedReader::ClearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    strayLateness_.clear();
}

std::string SimulatedReader::LastSaveError() const {
    std::lock_guard lock(mutex_);
    return saveError_;
}

std::vector<std::chrono::microseconds> SimulatedReader::StrayLateness() const {
    std::lock_guard lock(mutex_);
    return strayLateness_;
}

void SimulatedReader::SaveCard() {
    if (options_.cardFile.empty())
        return;
    // The card is taken inside the save lock: whichever save runs last writes the newest card,
    // so the file never ends behind memory.
    std::lock_guard save(saveMutex_);
    const MifareCard card = Card();
    std::string error;
    const bool saved = card.Save(options_.cardFile, &error);
    std::lock_guard lock(mutex_);
    saveError_ = saved ? std::string() : error;
}

bool SimulatedReader::OpenTerminal(std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        if (error)
            *error = ErrnoText("posix_openpt");
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string path;
#if defined(__linux__)
    char name[128];
    const bool named = ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                       ::ptsname_r(master, name, sizeof name) == 0;
    if (named)
        path = name;
#else
    const char* name = nullptr;
    const bool named =
        ::grantpt(master) == 0 && ::unlockpt(master) == 0 && (name = ::ptsname(master)) != nullptr;
    if (named)
        path = name;
#endif
    if (!named) {
        if (error)
            *error = ErrnoText("pseudo-terminal");
        ::close(master);
        return false;
    }
    // The reader keeps the slave open itself: without it, reading the master fails while no
    // client holds the device, and the terminal settings would be lost between clients.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        if (error)
            *error = ErrnoText(path);
        ::close(master);
        return false;
    }
#ifdef TIOCNXCL
    ::ioctl(slave, TIOCNXCL);
#endif
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    master_ = master;
    slave_ = slave;
#if defined(__linux__)
    // A client that ends without giving up exclusive use (TIOCEXCL) would lock every later
    // client out: the terminal is never released while the reader holds the slave itself. So
    // every close of the device is watched and ends the exclusive use. Without the watch (no
    // inotify instance left) the reader still serves.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 &&
        ::inotify_add_watch(watch_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        CloseFd(watch_);
    }
#endif
    std::lock_guard lock(mutex_);
    slavePath_ = path;
    return true;
}

void SimulatedReader::Disconnect() {
    StopThread();
    // The link goes while the terminal is still ours: once closed, its number may belong to
    // another reader, whose link must not be mistaken for ours.
    RemoveLink();
    CloseTerminal();
}

void SimulatedReader::CloseTerminal() {
    CloseFd(watch_);
    CloseFd(master_);
    CloseFd(slave_);
    rx_.clear();
    std::lock_guard lock(mutex_);
    slavePath_.clear();
}

bool SimulatedReader::MakeLink(std::string* error) {
    if (options_.linkPath.empty())
        return true;
    const std::string& link = options_.linkPath;
    const std::string target = SlavePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0) {
            if (errno != ENOENT)
                break;
            // Nothing there: the link is made in place, and fails if something came meanwhile.
            if (::symlink(target.c_str(), link.c_str()) == 0) {
                linkTarget_ = target;
                return true;
            }
            if (errno == EEXIST)
                continue;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (error)
                *error = link + ": exists and is not a symbolic link";
            return false;
        }
        // An old link is replaced in one step by a new one made under a name of our own.
        std::string fresh;
        if (!MakeFreshLink(link, target, fresh, error))
            return false;
        if (::rename(fresh.c_str(), link.c_str()) == 0) {
            linkTarget_ = target;
            return true;
        }
        const int err = errno;
        RemoveOwnLink(fresh, target);
        if (error)
            *error = ErrnoText(link, err);
        return false;
    }
    if (error)
        *error = ErrnoText(link);
    return false;
}

void SimulatedReader::RemoveLink() {
    if (options_.linkPath.empty() || linkTarget_.empty())
        return;
    // Only a link that still points to this reader's slave is removed.
    RemoveOwnLink(options_.linkPath, linkTarget_);
    linkTarget_.clear();
}

void SimulatedReader::ReleaseExclusiveUse() {
#if defined(__linux__)
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_Q_OVERFLOW))
                closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A client closed the device: whatever exclusive use it asked for ends with it.
    if (closed)
        ::ioctl(slave_, TIOCNXCL);
#endif
}

void SimulatedReader::StartThread() {
    stopping_ = false;
    thread_ = std::thread([this] { Serve(); });
}

void SimulatedReader::StopThread() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Empty the wake pipe for the next thread.
    ::fcntl(wake_[0], F_SETFL, ::fcntl(wake_[0], F_GETFL) | O_NONBLOCK);
    char sink[16];
    while (::read(wake_[0], sink, sizeof sink) > 0) {
    }
    stopping_ = false;
}

bool SimulatedReader::WaitForStop(int timeoutMs) {
    pollfd p{wake_[0], POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return stopping_ || r > 0;
}

void SimulatedReader::Serve() {
#if defined(__linux__)
    // Sleeps end on time: the default slack of 50 us would be more than half a byte at 115200
    // baud.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    char buf[512];
    while (!stopping_) {
        // A negative descriptor (no watch) is skipped by poll.
        pollfd fds[3] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {watch_, POLLIN, 0}};
        const int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (WaitForStop(100))
                return;
            continue;
        }
        if (fds[1].revents != 0 || stopping_)
            return;
        if (fds[2].revents != 0)
            ReleaseExclusiveUse();
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            Feed(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else if (WaitForStop(100)) {
            // The terminal reports a hang-up or an error: do not spin on it.
            return;
        }
    }
}

void SimulatedReader::Feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !stopping_; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte == kRequestStart) {
            rx_.assign(1, bytes[i]);
            continue;
        }
        if (rx_.empty())
            continue;  // noise outside a frame
        rx_.push_back(bytes[i]);
        if (byte == kFrameEnd) {
            std::string command;
            const bool valid = DecodeRequestFrame(rx_, command);
            rx_.clear();
            if (valid)
                Handle(command);
        } else if (rx_.size() >= kMaxRequestFrame) {
            rx_.clear();  // too long for a request: wait for the next start byte
        }
    }
}

void SimulatedReader::Handle(const std::string& command) {
    std::string payload;
    Fault fault;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        fault = fault_;
        const MifareCard before = card_;
        payload = protocol_.Answer(command, cardPresent_ ? &card_ : nullptr);
        changed = !(card_ == before);
    }
    if (changed)
        SaveCard();
    const std::string wire = WireBytes(payload, fault);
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
    if (Transmit(stray, 0, end + std::chrono::microseconds(fault.delayUs), end, late)) {
        {
            std::lock_guard lock(mutex_);
            strayLateness_.push_back(late);
        }
        if (!options_.strayLog.empty())
            std::ofstream(options_.strayLog, std::ios::app) << late.count() << '\n';
    }
}

bool SimulatedReader::Transmit(const std::string& bytes, int gapMs, SteadyClock::time_point start,
                               SteadyClock::time_point& end, std::chrono::microseconds& firstLate) {
    const auto lateness = [](SteadyClock::time_point due) {
        return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - due);
    };
    if (gapMs <= 0 && !options_.pace) {
        std::this_thread::sleep_until(start);
        firstLate = lateness(start);
        const bool sent = WriteAll(bytes.data(), bytes.size());
        end = SteadyClock::now();
        return sent;
    }
    // Paced, every byte is due on the baud clock: a byte held up goes out at once, so the
    // frame's time stays its nominal time however the thread is scheduled.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && gapMs > 0 && WaitForStop(gapMs))
            return false;
        const auto due =
            options_.pace ? start + kByteTime * static_cast<long>(i + 1) : SteadyClock::now();
        std::this_thread::sleep_until(due);
        if (i == 0)
            firstLate = lateness(due);
        if (!WriteAll(&bytes[i], 1))
            return false;
        end = options_.pace ? due : SteadyClock::now();
    }
    return true;
}

bool SimulatedReader::WriteAll(const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (stopping_)
            return false;
        const ssize_t n = ::write(master_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The client does not read: wait for room, but drop the answer after a while.
            pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            const int r = ::poll(fds, 2, kWriteWaitMs);
            if (r > 0 && fds[1].revents == 0 && (fds[0].revents & POLLOUT))
                continue;
            return false;
        }
        return false;
    }
    return true;
}

}  // namespace torven::sim
