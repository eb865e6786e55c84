/*
 * Appends one line through a descriptor opened for that call alone, and reports a failure as the
 * path plus the reason.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/append_file.h"

namespace torven {

bool AppendLine(const std::string& path, std::string_view line, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Text and line break share one buffer because O_APPEND positions each write separately: with
    // two writes, another program's line could land between them.
    std::string whole(line);
    whole.push_back('\n');
    ssize_t written;
    do {
        written = ::write(fd, whole.data(), whole.size());
    } while (written < 0 && errno == EINTR);
    // close() may overwrite errno, so the write's error is saved first.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (written != static_cast<ssize_t>(whole.size())) {
        error = path + ": " + (written < 0 ? std::strerror(writeError) : "short write");
        return false;
    }
    if (!closed) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace torven
