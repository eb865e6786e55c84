// TCP on POSIX systems: non-blocking sockets waited on with poll. A host name is resolved with
// glibc's getaddrinfo_a, polled like the connect, so that the bound and the caller's messages
// hold during the lookup too; elsewhere, and for numeric addresses, with getaddrinfo.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "serial/network_device.h"
#include "serial/socket.h"
#include "serial/socket_address.h"
#include "serial/wait_posix.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait while a lookup or connect is under way, 1000 µs. Both loops ask the
// caller's keepWaiting between slices, so a bound of 50 ms gives it roughly fifty chances to stop
// the attempt.
constexpr std::chrono::microseconds kSlice{1000};

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Frees the whole linked list at once, so code that walks it through ai_next only borrows the
// entries and must not outlive the owning pointer.
struct AddrInfoFree {
    void operator()(addrinfo* list) const {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

#if defined(__GLIBC__)
// A lookup under way in glibc's resolver. One that outlives its bound cannot always be cancelled;
// it is kept until the resolver is done with it, so that its memory stays valid meanwhile.
struct PendingLookup {
    // The request points into these two strings and at the hints below, so they live in the same
    // heap object and must stay unchanged until the resolver has finished.
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

// One list for the whole process. It holds pointers, so growing it never moves a PendingLookup,
// whose address the resolver still uses.
std::vector<std::unique_ptr<PendingLookup>>& AbandonedLookups() {
    static std::vector<std::unique_ptr<PendingLookup>> lookups;
    return lookups;
}

// Runs at the start of each later name lookup; an abandoned entry therefore stays until then, even
// if the resolver finished with it long before.
void ReapAbandonedLookups() {
    auto& lookups = AbandonedLookups();
    lookups.erase(std::remove_if(lookups.begin(), lookups.end(),
                                 [](const std::unique_ptr<PendingLookup>& lookup) {
                                     if (::gai_error(&lookup->request) == EAI_INPROGRESS)
                                         return false;
                                     // A lookup that succeeded after its caller had left still
                                     // produced an address list, which nobody else will free.
                                     if (lookup->request.ar_result != nullptr)
                                         ::freeaddrinfo(lookup->request.ar_result);
                                     return true;
                                 }),
                  lookups.end());
}
#endif

// The addresses of `host`; nullptr with the error set when it does not resolve in time.
AddrInfoList Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                     const OpenWait& keepWaiting, PortError& error, std::string& message) {
    const std::string service = std::to_string(port);
    // A numeric address needs no lookup.
    addrinfo* list = NumericAddresses(host, port);
    if (list != nullptr)
        return AddrInfoList(list);
    int status = 0;
#if defined(__GLIBC__)
    // Numeric hosts have returned by now, so the sweep costs nothing on that path.
    ReapAbandonedLookups();
    auto lookup = std::make_unique<PendingLookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = StreamHints(AI_NUMERICSERV | AI_ADDRCONFIG);
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->request};
    sigevent none{};
    // No signal or callback announces the end of the lookup; the loop below polls gai_error
    // instead.
    none.sigev_notify = SIGEV_NONE;
    // A non-zero status here means that the request was not queued; it skips the loop and is
    // reported by the common error branch below.
    status = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &none);
    if (status == 0) {
        while ((status = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
            const bool go = keepWaiting();
            // The caller is asked before the clock is read, so when both say stop, the result is
            // NotOpen ("given up") and not TimedOut.
            if (!go || Clock::now() >= deadline) {
                // Only EAI_CANCELED proves that the resolver will not touch the request again, so
                // that the memory can go on return. Any other answer, including that the lookup
                // has just finished, hands it to the abandoned list, where the reaper also frees a
                // late result.
                if (::gai_cancel(&lookup->request) != EAI_CANCELED)
                    AbandonedLookups().push_back(std::move(lookup));
                error = go ? PortError::TimedOut : PortError::NotOpen;
                message = go ? host + ": the name was not resolved in time" : host + ": given up";
                return nullptr;
            }
            ::usleep(static_cast<useconds_t>(kSlice.count()));
        }
        // The list passes to the AddrInfoList returned below. PendingLookup has no destructor that
        // frees it, so it is not freed twice.
        list = lookup->request.ar_result;
    }
#else
    const addrinfo hints = StreamHints(AI_NUMERICSERV | AI_ADDRCONFIG);
    status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
#endif
    if (status != 0) {
        // These codes mean that the name itself gave no address; anything else, such as a
        // temporary resolver failure, counts as Io.
        error = status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL
                    ? PortError::NotFound
                    : PortError::Io;
        message = host + ": " + ::gai_strerror(status);
        return nullptr;
    }
    return AddrInfoList(list);
}

PortError ConnectError(int err) {
    switch (err) {
        case ECONNREFUSED:
            return PortError::Refused;
        case ETIMEDOUT:
            return PortError::TimedOut;
        default:
            return PortError::Io;
    }
}

void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Acknowledges what comes at once. A server that sends an answer in small pieces without
// TCP_NODELAY holds each piece back until the previous one is acknowledged; an acknowledgement
// delayed by the usual 40 ms would add that to every answer. The kernel may fall back to delayed
// acknowledgements at any time, so this is asked for again at every read.
void AcknowledgeAtOnce(int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)fd;
#endif
}

}  // namespace

PortError TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                 std::chrono::milliseconds bound, const OpenWait& keepWaiting) {
    // Dropping the old connection first means that a failed attempt leaves the object closed,
    // since handle_ is set again only on success.
    Close();
    osMessage_.clear();
    const auto deadline = Clock::now() + bound;
    PortError error = PortError::Io;
    const AddrInfoList addresses = Resolve(host, port, deadline, keepWaiting, error, osMessage_);
    if (!addresses)
        return error;

    // Every address in turn, while the bound lasts; the last failure is the one reported.
    error = PortError::Io;
    // Reported only if no address gets as far as a failure of its own.
    int lastError = EHOSTUNREACH;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // The socket is non-blocking, so connect normally returns EINPROGRESS. After EINTR the
        // connection also goes on in the background, so it is waited for in the same way and
        // connect is not called again.
        while (err == EINPROGRESS || err == EINTR) {
            if (!keepWaiting()) {
                ::close(fd);
                osMessage_ = HostPortText(host, port) + ": given up";
                return PortError::NotOpen;
            }
            if (Clock::now() >= deadline) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            if (WaitFor(p, kSlice) > 0) {
                // Writable only means that the attempt has ended. SO_ERROR tells how: 0 leaves the
                // loop as connected, ECONNREFUSED leaves it as a failure of this address. If the
                // slice passed without an event, err is untouched and the loop goes round again.
                socklen_t length = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                    err = errno;
            }
        }
        if (err == 0) {
            SetNoDelay(fd);
            handle_ = fd;
            return PortError::None;
        }
        ::close(fd);
        lastError = err;
        error = ConnectError(err);
        if (err == ETIMEDOUT)
            break;  // the bound is spent
    }
    osMessage_ = HostPortText(host, port) + ": " + std::strerror(lastError);
    return error;
}

// Waits once and reads once, so count may be anything from 1 to capacity. A timeout and a failed
// wait both give NoByte. capacity must be above zero, because a zero-length recv returns 0, which
// is taken below as the end of the stream.
ReadResult TcpConnection::Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                                  std::chrono::microseconds timeout) {
    count = 0;
    if (handle_ < 0)
        return ReadResult::NoByte;
    pollfd p{Fd(handle_), POLLIN, 0};
    const int ready = WaitFor(p, timeout);
    if (ready <= 0)
        return ReadResult::NoByte;
    ssize_t n;
    do {
        n = ::recv(Fd(handle_), buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    AcknowledgeAtOnce(Fd(handle_));
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return ReadResult::Byte;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return ReadResult::NoByte;
    // DeviceLost does not close the socket: IsOpen stays true until the caller calls Close.
    osMessage_ = n == 0 ? "the server closed the connection" : std::strerror(errno);
    return ReadResult::DeviceLost;
}

// Returns None only when all bytes were handed to the kernel. After an error part of them may
// already have gone out, and the caller is not told how many.
PortError TcpConnection::Send(const std::uint8_t* bytes, std::size_t count) {
    if (handle_ < 0)
        return PortError::NotOpen;
    // One deadline for the whole call, not one per piece, so a far end that reads slowly cannot
    // renew it.
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < count) {
        // If 600 of 1000 bytes were taken, the next round offers the remaining 400 from offset
        // 600. MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE would
        // end the process by default.
        const ssize_t n = ::send(Fd(handle_), bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full (the far end takes nothing): wait for room until the
            // write's time is up.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            pollfd p{Fd(handle_), POLLOUT, 0};
            if (left.count() > 0 && WaitFor(p, left) > 0)
                continue;
            osMessage_ = SendTimedOutMessage();
            return PortError::Io;
        }
        // A return of 0 sets no errno, so EPIPE stands in for it.
        osMessage_ = std::strerror(n < 0 ? errno : EPIPE);
        return PortError::DeviceLost;
    }
    return PortError::None;
}

void TcpConnection::Close() {
    // Makes a second Close harmless; closing the same number twice could hit a descriptor the
    // system has since given to something else.
    if (handle_ < 0)
        return;
    ::close(Fd(handle_));
    handle_ = -1;
}

bool TcpConnection::IsOpen() const {
    return handle_ >= 0;
}

std::string TcpConnection::PeerName() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (handle_ < 0 ||
        ::getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    std::uint16_t port = 0;
    std::string host = NumericAddress(address, port);
    return HostPortText(host, port);
}

// Listens on the first address that can be bound, with a single socket. An empty host becomes a
// null name, which with AI_PASSIVE means the wildcard address. With port 0 the system picks a free
// port, which Local then reports.
bool TcpListener::Listen(const std::string& host, std::uint16_t port, std::string& error) {
    Close();
    addrinfo* list = nullptr;
    const addrinfo hints = StreamHints(AI_PASSIVE | AI_NUMERICSERV);
    const std::string service = std::to_string(port);
    if (const int status =
            ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
        status != 0) {
        error = host + ": " + ::gai_strerror(status);
        return false;
    }
    const AddrInfoList addresses(list);
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Lets a restarted listener bind while connections of the previous one are still in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
            handle_ = fd;
            return true;
        }
        // Saved before close, which may overwrite errno.
        lastError = errno;
        ::close(fd);
    }
    error = HostPortText(host, port) + ": " + std::strerror(lastError);
    return false;
}

// The address and port listened on.
std::string TcpListener::Local(std::uint16_t& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    port = 0;
    if (handle_ < 0 ||
        ::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return NumericAddress(address, port);
}

bool TcpListener::Accept(TcpConnection& connection, std::chrono::milliseconds timeout) {
    if (handle_ < 0)
        return false;
    pollfd p{Fd(handle_), POLLIN, 0};
    if (WaitFor(p, timeout) <= 0)
        return false;
    // The listening socket is non-blocking, so a client that vanished after the wait gives an
    // error here and not a hang. The flags are given again because on Linux an accepted socket
    // does not inherit them.
    const int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    SetNoDelay(fd);
    // The connection's previous socket is closed only once a new one is in hand; a timeout or
    // failed accept leaves it as it was. From here on the connection owns the descriptor.
    connection.Close();
    connection.handle_ = fd;
    return true;
}

// Ends only the listening; connections already accepted have their own descriptors and stay open.
void TcpListener::Close() {
    if (handle_ < 0)
        return;
    ::close(Fd(handle_));
    handle_ = -1;
}

}  // namespace torven
