// Debian's ser2net as a test's serial device server: started on free loopback ports with a
// configuration of the test's own in a temporary folder, in front of devices the test names (the
// simulated reader's pseudo-terminals), stopped and started again at will (POSIX).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace torven::test {

// A TCP port on 127.0.0.1 that nothing listens on now.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// True when something listens on 127.0.0.1:`port` (read from /proc, so that asking opens no
// connection, which the server would take for a client).
inline bool ListensOnLoopback(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

class Ser2net {
  public:
    struct Connection {
        std::string device;            // what the connection serves
        bool rfc2217 = true;           // telnet with RFC 2217, else raw TCP
        std::string line = "9600n81";  // the device's line settings at each open
        std::uint16_t port = 0;        // on 127.0.0.1; 0: a free one, chosen at Start
        std::string options;           // further YAML lines of the connection's options
    };

    // `folder` holds the configuration, the pid file and the server's log.
    explicit Ser2net(std::string folder) : folder_(std::move(folder)) {}
    ~Ser2net() { Stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Adds a connection; returns its index.
    std::size_t Add(Connection connection) {
        connections_.push_back(std::move(connection));
        return connections_.size() - 1;
    }
    const Connection& At(std::size_t i) const { return connections_.at(i); }
    // "rfc2217://127.0.0.1:P" or "socket://127.0.0.1:P".
    std::string Url(std::size_t i) const {
        return std::string(At(i).rfc2217 ? "rfc2217" : "socket") +
               "://127.0.0.1:" + std::to_string(At(i).port);
    }

    // Writes the configuration and starts the server; returns once every port listens. The
    // ports chosen the first time are kept when it is started again.
    bool Start(std::string& error) {
        Stop();
        std::ofstream config(folder_ + "/ser2net.yaml");
        config << "%YAML 1.1\n---\n";
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Connection& c = connections_[i];
            if (c.port == 0)
                c.port = FreeLoopbackPort();
            config << "connection: &con" << i << "\n"
                   << "  accepter: " << (c.rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
                   << "127.0.0.1," << c.port << "\n"
                   << "  connector: serialdev," << c.device << "," << c.line << ",local\n"
                   << (c.options.empty() ? "" : "  options:\n") << c.options;
        }
        config.close();
        const std::string program = SER2NET_EXECUTABLE;
        const std::string file = folder_ + "/ser2net.yaml";
        const std::string log = folder_ + "/ser2net.log";
        std::vector<std::string> args = {program, "-d", "-c", file};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            error = "cannot start " + program + " (is the package ser2net installed?)";
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            bool all = true;
            for (const Connection& c : connections_) all = all && ListensOnLoopback(c.port);
            if (all)
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error = "ser2net ended at its start: " + Log();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = "ser2net does not listen after 5 s: " + Log();
        return false;
    }

    // Stops the server (its clients see their connections closed). Harmless when stopped.
    void Stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    bool Running() const { return pid_ > 0; }

    std::string Log() const {
        std::ifstream in(folder_ + "/ser2net.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string folder_;
    std::vector<Connection> connections_;
    pid_t pid_ = -1;
};

}  // namespace torven::test
