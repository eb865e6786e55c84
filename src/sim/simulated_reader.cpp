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
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>

#include "sim/errno_text.h"

namespace torven::sim {
namespace {

// How long a write may wait for room in the terminal's queue before the answer is dropped.
constexpr int kWriteWaitMs = 1000;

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

SimulatedReader::SimulatedReader(ReaderOptions options) : ReaderCore(std::move(options)) {}

SimulatedReader::~SimulatedReader() {
    Stop();
}

bool SimulatedReader::Open(std::string* error) {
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
    return true;
}

void SimulatedReader::Close() {
    Disconnect();
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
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
    std::lock_guard lock(pathMutex_);
    return slavePath_;
}

std::string SimulatedReader::LineSettingsText() const {
    std::lock_guard lock(lifecycle_);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0)
        return {};
    static constexpr std::pair<speed_t, const char*> kSpeeds[] = {
        {B1200, "1200"},     {B2400, "2400"},     {B4800, "4800"},     {B9600, "9600"},
        {B19200, "19200"},   {B38400, "38400"},   {B57600, "57600"},   {B115200, "115200"},
        {B230400, "230400"}, {B460800, "460800"}, {B921600, "921600"},
    };
    std::string text = "?";
    for (const auto& [speed, name] : kSpeeds) {
        if (::cfgetospeed(&tio) == speed)
            text = name;
    }
    const char parity = !(tio.c_cflag & PARENB) ? 'n' : (tio.c_cflag & PARODD) ? 'o' : 'e';
    static constexpr std::pair<tcflag_t, char> kSizes[] = {
        {CS5, '5'}, {CS6, '6'}, {CS7, '7'}, {CS8, '8'}};
    char size = '?';
    for (const auto& [flag, digit] : kSizes) {
        if ((tio.c_cflag & CSIZE) == flag)
            size = digit;
    }
    return text + "," + parity + "," + size + "," + ((tio.c_cflag & CSTOPB) ? "2" : "1");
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
    std::lock_guard lock(pathMutex_);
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
    DropRequest();
    std::lock_guard lock(pathMutex_);
    slavePath_.clear();
}

bool SimulatedReader::MakeLink(std::string* error) {
    if (Options().linkPath.empty())
        return true;
    const std::string& link = Options().linkPath;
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
    if (Options().linkPath.empty() || linkTarget_.empty())
        return;
    // Only a link that still points to this reader's slave is removed.
    RemoveOwnLink(Options().linkPath, linkTarget_);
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
    ClearStop();
    thread_ = std::thread([this] { Serve(); });
}

void SimulatedReader::StopThread() {
    if (!thread_.joinable())
        return;
    RequestStop();
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Empty the wake pipe for the next thread.
    ::fcntl(wake_[0], F_SETFL, ::fcntl(wake_[0], F_GETFL) | O_NONBLOCK);
    char sink[16];
    while (::read(wake_[0], sink, sizeof sink) > 0) {
    }
    ClearStop();
}

void SimulatedReader::Serve() {
    BeginServing();
    char buf[512];
    while (!Stopping()) {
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
        if (fds[1].revents != 0 || Stopping())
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

bool SimulatedReader::Write(const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (Stopping())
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
