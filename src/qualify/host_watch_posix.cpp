// The host watch's byte path on POSIX systems: a pseudo-terminal of its own, raw, one byte sent
// into its master and read from its slave.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "qualify/host_watch.h"

namespace torven::qualify {
namespace {

class PseudoTerminalPath final : public HostWatch::Path {
  public:
    PseudoTerminalPath() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const char* name = ::ptsname(master_);
        if (name == nullptr)
            return;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0)
            return;
        // Raw, or a byte without a line end would never be read: no path then.
        termios tio{};
        if (::tcgetattr(slave_, &tio) != 0) {
            Close();
            return;
        }
        ::cfmakeraw(&tio);
        if (::tcsetattr(slave_, TCSANOW, &tio) != 0)
            Close();
    }
    ~PseudoTerminalPath() override { Close(); }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }

    bool RoundTrip(std::chrono::milliseconds wait) override {
        const char byte = 'w';
        if (::write(master_, &byte, 1) != 1)
            return false;
        pollfd p{slave_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char in[64];
        while (::read(slave_, in, sizeof in) > 0) {
        }
        return true;
    }

  private:
    void Close() {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }

    int master_ = -1;
    int slave_ = -1;
};

}  // namespace

std::unique_ptr<HostWatch::Path> HostWatch::OpenPath() {
    auto path = std::make_unique<PseudoTerminalPath>();
    if (!path->ok())
        return nullptr;
    return path;
}

}  // namespace torven::qualify
