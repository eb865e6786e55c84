// Measures, against the simulated reader on a pseudo-terminal:
//  - one value-command exchange through SerialLink::TransactFrame (median and 99th percentile),
//    beside a minimal client that writes the same frame at once and reads the 15-byte answer with
//    blocking reads; their ratio is printed as "exchange ratio: X";
//  - the CPU time the link spends during a silent 300 ms wait.
// Usage: torven-m1-bench [exchanges]   (default 2000)
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/frame.h"
#include "serial/link.h"
#include "sim/simulated_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kCommand[] = "J603C9E51D7B28405";
constexpr std::size_t kAnswerLength = 15;

struct Figures {
    double median;
    double p99;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::vector<double> LinkExchanges(const std::string& path, int count) {
    torven::LinkHooks hooks;
    hooks.devicePath = [&path](int) { return path; };
    torven::SerialLink link(std::move(hooks));
    if (!link.OpenCommPort(1, "115200,n,8,1")) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<double> times;
    for (int i = 0; i < count + 50; ++i) {
        const auto start = Clock::now();
        if (!link.TransactFrame(kCommand) || link.RxLength() != static_cast<int>(kAnswerLength)) {
            std::fprintf(stderr, "link exchange failed\n");
            std::exit(1);
        }
        if (i >= 50)
            times.push_back(MicrosecondsSince(start));
    }
    return times;
}

std::vector<double> BaselineExchanges(const std::string& path, int count) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    const std::string frame = torven::EncodeRequestFrame(kCommand);
    std::vector<double> times;
    char answer[64];
    for (int i = 0; i < count + 50; ++i) {
        const auto start = Clock::now();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            std::exit(1);
        std::size_t got = 0;
        while (got < kAnswerLength) {
            const ssize_t n = ::read(fd, answer + got, kAnswerLength - got);
            if (n <= 0)
                std::exit(1);
            got += static_cast<std::size_t>(n);
        }
        if (i >= 50)
            times.push_back(MicrosecondsSince(start));
    }
    ::close(fd);
    return times;
}

double ThreadCpuMilliseconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    torven::sim::SimulatedReader reader;
    std::string error;
    if (!reader.Start(&error)) {
        std::fprintf(stderr, "simulated reader: %s\n", error.c_str());
        return 1;
    }
    const std::string path = reader.SlavePath();

    const Figures link = Summarise(LinkExchanges(path, count));
    const Figures base = Summarise(BaselineExchanges(path, count));
    std::printf("exchanges: %d of \"%s\" (answer %zu bytes)\n", count, kCommand, kAnswerLength);
    std::printf("link exchange:     median %8.1f us   p99 %8.1f us\n", link.median, link.p99);
    std::printf("baseline exchange: median %8.1f us   p99 %8.1f us\n", base.median, base.p99);
    std::printf("exchange ratio: %.2f\n", link.median / base.median);

    // A silent reader: the link waits until more than 300 ms pass without a byte.
    torven::sim::Fault silence;
    silence.kind = torven::sim::Fault::Kind::Silence;
    reader.SetFault(silence);
    torven::LinkHooks hooks;
    hooks.devicePath = [&path](int) { return path; };
    torven::SerialLink quiet(std::move(hooks));
    quiet.OpenCommPort(1, "115200,n,8,1");
    double wallMs = 0, cpuMs = 0;
    const int waits = 5;
    for (int i = 0; i < waits; ++i) {
        const auto start = Clock::now();
        const double cpu0 = ThreadCpuMilliseconds();
        if (quiet.TransactFrame(kCommand))
            return 1;
        cpuMs += ThreadCpuMilliseconds() - cpu0;
        wallMs += MicrosecondsSince(start) / 1e3;
    }
    std::printf("silent wait: %.1f ms wall, %.2f ms CPU per wait (%.2f%% of one core)\n",
                wallMs / waits, cpuMs / waits, 100.0 * cpuMs / wallMs);
    reader.Stop();
    return 0;
}
