// A name server on loopback that never answers, and a child process whose name lookups reach it
// alone: the child runs in a mount namespace of its own, where /etc/resolv.conf names the silent
// server and /etc/nsswitch.conf asks only the hosts file and DNS. Nothing the child looks up
// leaves the machine, and the machine's own files are untouched (Linux; root, or a user who may
// make a user namespace).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace torven::test {

class SilentNameServer {
  public:
    SilentNameServer() = default;
    ~SilentNameServer() {
        for (const int fd : {udp_, tcp_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Takes port 53, UDP and TCP, on a loopback address of its own (127.53.X.Y), so that a name
    // server of the machine on 127.0.0.1 is no obstacle. Queries are taken in and never read.
    bool Start(std::string& error) {
        std::mt19937 pick(static_cast<unsigned>(::getpid()) ^ std::random_device()());
        for (int attempt = 0; attempt < 20; ++attempt) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(0x7F350000u | (pick() % 0xFFFEu + 1));
            udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto* any = reinterpret_cast<const sockaddr*>(&address);
            if (::bind(udp_, any, sizeof address) == 0 && ::bind(tcp_, any, sizeof address) == 0 &&
                ::listen(tcp_, 4) == 0) {
                char text[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                address_ = text;
                return true;
            }
            error = std::string("cannot take port 53 on loopback: ") + std::strerror(errno);
            ::close(udp_);
            ::close(tcp_);
            udp_ = tcp_ = -1;
        }
        return false;
    }

    const std::string& Address() const { return address_; }

    // True when a query has come (and waits, unanswered).
    bool Asked() const {
        int waiting = 0;
        return udp_ >= 0 && ::ioctl(udp_, FIONREAD, &waiting) == 0 && waiting > 0;
    }

  private:
    int udp_ = -1;
    int tcp_ = -1;
    std::string address_;
};

namespace detail {

inline bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

// Makes the calling process's mounts its own, private ones: what it mounts is seen by nobody
// else. Root unshares the mount namespace; anyone else tries a user namespace with it.
inline std::string OwnMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "cannot map the user into its namespace";
        }
    }
    // Without this a bind mount could reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return {};
}

}  // namespace detail

// True when this process's root is a mount point of its own (/proc/self/mountinfo lists one at
// "/"). It is not in a chroot into a folder: there a mount namespace cannot be made private, and
// a file mounted over /etc/resolv.conf could reach the machine's namespace, so the resolver cannot
// be isolated.
inline bool RootIsAMountPoint() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && point == "/")
            return true;
    }
    return false;
}

// Runs `body` in a child process whose host name lookups go to `server` alone (its files in
// `folder`), and returns what `body` returned; nothing, with the reason in `error`, when the
// child could not be set up or did not finish within `limit`.
inline std::optional<std::string> WithOnlyNameServer(const SilentNameServer& server,
                                                     const std::string& folder,
                                                     const std::function<std::string()>& body,
                                                     std::chrono::seconds limit,
                                                     std::string& error) {
    const std::string resolv = folder + "/resolv.conf";
    const std::string nsswitch = folder + "/nsswitch.conf";
    // One try, a long timeout: a lookup that is not bounded by its caller waits for it.
    if (!detail::WriteText(
            resolv, "nameserver " + server.Address() + "\noptions timeout:10 attempts:1\n") ||
        !detail::WriteText(nsswitch, "hosts: files dns\n")) {
        error = "cannot write the resolver's files in " + folder;
        return std::nullopt;
    }
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result = detail::OwnMounts();
        if (result.empty() &&
            (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
             (::access("/etc/nsswitch.conf", F_OK) == 0 &&
              ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0))) {
            result = std::string("cannot mount the resolver's files: ") + std::strerror(errno);
        }
        // glibc asks a running name service cache before those files: its socket is hidden.
        for (const char* cache : {"/run/nscd", "/var/run/nscd"}) {
            if (result.empty() && ::access(cache, F_OK) == 0 &&
                ::mount(folder.c_str(), cache, nullptr, MS_BIND, nullptr) != 0)
                result = std::string("cannot hide the name service cache: ") + std::strerror(errno);
        }
        // A leading '!' marks a failure to set up; the body's text follows otherwise.
        result = result.empty() ? " " + body() : "!" + result;
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{channel[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            error = "the child did not finish within " + std::to_string(limit.count()) + " s";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!error.empty())
        return std::nullopt;
    if (text.empty() || text[0] == '!') {
        error = text.empty() ? "the child ended without a result" : text.substr(1);
        return std::nullopt;
    }
    return text.substr(1);
}

}  // namespace torven::test
