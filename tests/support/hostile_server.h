// The scripted serial device server that misbehaves (hostile_server.py, which lists its modes),
// run by a test as a process of its own on a free loopback port (POSIX). HOSTILE_SERVER_SCRIPT
// and PYTHON3_EXECUTABLE name the script and its interpreter.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace torven::test {

class HostileServer {
  public:
    // `answers`: the frames the server answers the client's requests with, in turn.
    HostileServer(std::string mode, std::vector<std::string> answers = {})
        : mode_(std::move(mode)), answers_(std::move(answers)) {}
    ~HostileServer() { Finish(); }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // Starts the server; returns once it listens.
    bool Start(std::string& error) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error = "no pipes";
            return false;
        }
        std::vector<std::string> args = {PYTHON3_EXECUTABLE, HOSTILE_SERVER_SCRIPT, mode_};
        for (const std::string& answer : answers_) args.push_back(Hex(answer));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            error = std::string("cannot start ") + PYTHON3_EXECUTABLE;
            return false;
        }
        const std::string line = ReadLine(std::chrono::seconds(10));
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
        if (port_ == 0) {
            error = "the server did not say its port: \"" + line + "\"";
            return false;
        }
        return true;
    }

    std::uint16_t Port() const { return port_; }

    // Ends the server; returns what it reports (the bytes the client sent, or for "deaf" those
    // waiting unread), -1 when it reports nothing.
    long Finish() {
        if (pid_ <= 0) {
            for (int* fd : {&input_, &output_}) {
                if (*fd >= 0)
                    ::close(*fd);
                *fd = -1;
            }
            return received_;
        }
        ::close(input_);
        input_ = -1;
        const std::string line = ReadLine(std::chrono::seconds(10));
        if (line.rfind("received ", 0) == 0)
            received_ = std::atol(line.c_str() + 9);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::close(output_);
        output_ = -1;
        return received_;
    }

  private:
    static std::string Hex(const std::string& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : bytes) {
            hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
            hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
        }
        return hex;
    }

    // The next line of the server's output, without its end; empty when none comes in time.
    std::string ReadLine(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string mode_;
    std::vector<std::string> answers_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
    std::string pending_;
    long received_ = -1;
};

}  // namespace torven::test
