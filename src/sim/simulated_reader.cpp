#include "sim/simulated_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "serial/frame.h"

namespace torven::sim {
namespace {

// The longest request frame: SOH, 255 command bytes, two digits, CR.
constexpr std::size_t kMaxRequestFrame = kMaxCommandLength + 4;
// How long a write may wait for room in the terminal's queue before the answer is dropped.
constexpr int kWriteWaitMs = 1000;
// One byte (start, 8 data, stop bit) at 115200 baud.
constexpr std::chrono::nanoseconds kByteTime{86806};

std::string ErrnoText(const std::string& what, int err = errno) {
    return what + ": " + std::strerror(err);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string ReadLink(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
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
    if (running_) return true;

    if (!options_.cardFile.empty()) {
        struct stat st {};
        if (::stat(options_.cardFile.c_str(), &st) == 0) {
            auto loaded = MifareCard::Load(options_.cardFile, error);
            if (!loaded) return false;
            std::lock_guard lock(mutex_);
            card_ = *loaded;
        } else {
            const MifareCard card;
            if (!card.Save(options_.cardFile, error)) return false;
            std::lock_guard lock(mutex_);
            card_ = card;
        }
    }
    if (::pipe(wake_) != 0) {
        if (error) *error = ErrnoText("pipe");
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
    if (!running_) return;
    StopThread();
    CloseTerminal();
    RemoveLink();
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
    if (!running_ || master_ < 0) return;
    StopThread();
    CloseTerminal();
    RemoveLink();
}

bool SimulatedReader::Replug(std::string* error) {
    {
        std::lock_guard lifecycle(lifecycle_);
        if (running_) {
            if (master_ >= 0) {
                StopThread();
                CloseTerminal();
            }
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
    SaveCard(card);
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
}

std::string SimulatedReader::LastSaveError() const {
    std::lock_guard lock(mutex_);
    return saveError_;
}

void SimulatedReader::SaveCard(const MifareCard& card) {
    if (options_.cardFile.empty()) return;
    std::string error;
    const bool saved = card.Save(options_.cardFile, &error);
    std::lock_guard lock(mutex_);
    saveError_ = saved ? std::string() : error;
}

bool SimulatedReader::OpenTerminal(std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        if (error) *error = ErrnoText("posix_openpt");
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string path;
#if defined(__linux__)
    char name[128];
    const bool named = ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                       ::ptsname_r(master, name, sizeof name) == 0;
    if (named) path = name;
#else
    const char* name = nullptr;
    const bool named =
        ::grantpt(master) == 0 && ::unlockpt(master) == 0 && (name = ::ptsname(master)) != nullptr;
    if (named) path = name;
#endif
    if (!named) {
        if (error) *error = ErrnoText("pseudo-terminal");
        ::close(master);
        return false;
    }
    // The reader keeps the slave open itself: without it, reading the master fails while no
    // client holds the device, and the terminal settings would be lost between clients.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        if (error) *error = ErrnoText(path);
        ::close(master);
        return false;
    }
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
    std::lock_guard lock(mutex_);
    slavePath_ = path;
    return true;
}

void SimulatedReader::CloseTerminal() {
    CloseFd(master_);
    CloseFd(slave_);
    rx_.clear();
    std::lock_guard lock(mutex_);
    slavePath_.clear();
}

bool SimulatedReader::MakeLink(std::string* error) {
    if (options_.linkPath.empty()) return true;
    const std::string& link = options_.linkPath;
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error) *error = link + ": exists and is not a symbolic link";
        return false;
    }
    const std::string target = SlavePath();
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        if (error) *error = ErrnoText(temp);
        return false;
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        if (error) *error = ErrnoText(link);
        ::unlink(temp.c_str());
        return false;
    }
    linkTarget_ = target;
    return true;
}

void SimulatedReader::RemoveLink() {
    if (options_.linkPath.empty() || linkTarget_.empty()) return;
    // Only a link that still points to this reader's slave is removed.
    if (ReadLink(options_.linkPath) == linkTarget_) ::unlink(options_.linkPath.c_str());
    linkTarget_.clear();
}

void SimulatedReader::StartThread() {
    stopping_ = false;
    thread_ = std::thread([this] { Serve(); });
}

void SimulatedReader::StopThread() {
    if (!thread_.joinable()) return;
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
    char buf[512];
    while (!stopping_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (WaitForStop(100)) return;
            continue;
        }
        if (fds[1].revents != 0 || stopping_) return;
        if (fds[0].revents == 0) continue;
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
        if (rx_.empty()) continue;  // noise outside a frame
        rx_.push_back(bytes[i]);
        if (byte == kFrameEnd) {
            std::string command;
            const bool valid = DecodeRequestFrame(rx_, command);
            rx_.clear();
            if (valid) Handle(command);
        } else if (rx_.size() >= kMaxRequestFrame) {
            rx_.clear();  // too long for a request: wait for the next start byte
        }
    }
}

void SimulatedReader::Handle(const std::string& command) {
    std::string payload;
    Fault fault;
    std::optional<MifareCard> changed;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        fault = fault_;
        const CardDump before = card_.Dump();
        payload = protocol_.Answer(command, cardPresent_ ? &card_ : nullptr);
        if (card_.Dump() != before) changed = card_;
    }
    if (changed) SaveCard(*changed);
    const std::string wire = WireBytes(payload, fault);
    if (wire.empty()) return;
    Send(wire, fault.kind == Fault::Kind::SplitFrame ? fault.gapMs : 0);
}

bool SimulatedReader::Send(const std::string& bytes, int gapMs) {
    if (gapMs <= 0 && !options_.pace) return WriteAll(bytes.data(), bytes.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && gapMs > 0 && WaitForStop(gapMs)) return false;
        if (options_.pace) std::this_thread::sleep_until(start + kByteTime * i);
        if (!WriteAll(&bytes[i], 1)) return false;
    }
    return true;
}

bool SimulatedReader::WriteAll(const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (stopping_) return false;
        const ssize_t n = ::write(master_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The client does not read: wait for room, but drop the answer after a while.
            pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            const int r = ::poll(fds, 2, kWriteWaitMs);
            if (r > 0 && fds[1].revents == 0 && (fds[0].revents & POLLOUT)) continue;
            return false;
        }
        return false;
    }
    return true;
}

}  // namespace torven::sim
