// A pseudo-terminal whose far side a test drives byte by byte: the serial port under test opens
// the slave path, the test writes and reads the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace torven::test {

class PtyPeer {
  public:
    PtyPeer() { Open(); }
    ~PtyPeer() { Close(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }

    // Writes bytes to the port's input.
    void Send(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Writes what the port's input takes now, without waiting; how many bytes went.
    std::size_t TrySend(std::string_view bytes) const {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Reads what the port sent, until `count` bytes came or `timeoutMs` passed without a byte.
    std::string Receive(std::size_t count, int timeoutMs = 1000) const {
        std::string out;
        char buf[256];
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Fills the terminal's output (what a port on the slave sends, the master's input) with bytes
    // this side does not read, until it takes no more, not even a byte, also a moment later (a
    // terminal may make some room once it has sorted what it took): a port's next write finds no
    // room. Returns how many bytes it took.
    std::size_t FillOutput() const {
        const int flags = ::fcntl(slave_, F_GETFL);
        ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
        const std::string block(1024, 'f');
        std::size_t taken = 0;
        for (std::size_t round = 1; round > 0;) {
            round = 0;
            for (const std::size_t size : {block.size(), std::size_t{1}}) {
                for (ssize_t n; (n = ::write(slave_, block.data(), size)) > 0;)
                    round += static_cast<std::size_t>(n);
            }
            taken += round;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::fcntl(slave_, F_SETFL, flags);
        return taken;
    }

    // Closes both sides: a port that has the slave open sees its device gone.
    void Close() {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
        master_ = slave_ = -1;
    }

  private:
    void Open() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        path_ = ::ptsname(master_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Hold the slave open, so that the master stays usable while no port has it open, and
        // make it raw so that nothing is echoed or translated.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0)
            return;
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Answers the next request (a 5-byte frame) with `bytes`, from a thread of its own while the
// link waits on the caller's.
inline std::thread AnswerNextRequest(const PtyPeer& peer, std::string bytes) {
    return std::thread([&peer, bytes = std::move(bytes)] {
        peer.Receive(5);
        peer.Send(bytes);
    });
}

}  // namespace torven::test
