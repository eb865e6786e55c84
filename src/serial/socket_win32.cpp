// TCP on Windows: non-blocking Winsock sockets waited on with select. A host name is resolved
// with GetAddrInfoExW in its overlapped form, polled like the connect, so that the bound and the
// caller's messages hold during the lookup too; where the system cannot do that, with
// getaddrinfo, which the system's resolver bounds. While a connection is open the system timer
// ticks every millisecond, as for a COM port, so that the link's 1 ms waits are 1 ms.
// Winsock before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <memory>
#include <vector>

#include "serial/network_device.h"
#include "serial/socket.h"
#include "serial/socket_address.h"
#include "serial/system_message_win32.h"

extern "C" {
// In ws2_32 since Windows 8; not declared by every toolchain's headers.
INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);
INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
}

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kSlice{1000};

SOCKET Sock(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(),
                                        static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return wide;
}

// The addresses found for a name, as one list whatever call found them.
struct Address {
    int family;
    std::vector<char> bytes;
};

// A lookup under way in the system's resolver. One that outlives its bound and cannot be
// cancelled is kept until the resolver signals its end, so that its memory stays valid.
struct PendingLookup {
    OVERLAPPED overlapped{};
    PADDRINFOEXW result = nullptr;
    HANDLE cancel = nullptr;
    ~PendingLookup() {
        if (result != nullptr)
            ::FreeAddrInfoExW(result);
        if (overlapped.hEvent != nullptr)
            ::CloseHandle(overlapped.hEvent);
    }
};

std::vector<std::unique_ptr<PendingLookup>>& AbandonedLookups() {
    static std::vector<std::unique_ptr<PendingLookup>> lookups;
    return lookups;
}

void ReapAbandonedLookups() {
    auto& lookups = AbandonedLookups();
    for (auto it = lookups.begin(); it != lookups.end();) {
        if (::WaitForSingleObject((*it)->overlapped.hEvent, 0) == WAIT_OBJECT_0)
            it = lookups.erase(it);
        else
            ++it;
    }
}

PortError LookupError(int code) {
    return code == WSAHOST_NOT_FOUND || code == WSANO_DATA || code == WSANO_RECOVERY ||
                   code == WSATYPE_NOT_FOUND
               ? PortError::NotFound
               : PortError::Io;
}

// The addresses of `host`; empty with the error set when it does not resolve in time.
std::vector<Address> Resolve(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline, const OpenWait& keepWaiting,
                             PortError& error, std::string& message) {
    std::vector<Address> addresses;
    const std::string service = std::to_string(port);
    const auto take = [&](int family, const void* address, std::size_t length) {
        const auto* bytes = static_cast<const char*>(address);
        addresses.push_back({family, std::vector<char>(bytes, bytes + length)});
    };

    // A numeric address needs no lookup.
    if (addrinfo* list = NumericAddresses(host, port)) {
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
            take(a->ai_family, a->ai_addr, a->ai_addrlen);
        ::freeaddrinfo(list);
        return addresses;
    }

    ReapAbandonedLookups();
    auto lookup = std::make_unique<PendingLookup>();
    lookup->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::wstring wideHost = Wide(host);
    const std::wstring wideService = Wide(service);
    int status =
        ::GetAddrInfoExW(wideHost.c_str(), wideService.c_str(), NS_ALL, nullptr, &hints,
                         &lookup->result, nullptr, &lookup->overlapped, nullptr, &lookup->cancel);
    if (status == WSA_IO_PENDING) {
        while (::WaitForSingleObject(lookup->overlapped.hEvent, 1) == WAIT_TIMEOUT) {
            const bool go = keepWaiting();
            if (!go || Clock::now() >= deadline) {
                ::GetAddrInfoExCancel(&lookup->cancel);
                AbandonedLookups().push_back(std::move(lookup));
                error = go ? PortError::TimedOut : PortError::NotOpen;
                message = go ? host + ": the name was not resolved in time" : host + ": given up";
                return {};
            }
        }
        status = ::GetAddrInfoExOverlappedResult(&lookup->overlapped);
    } else if (status != NO_ERROR) {
        // No overlapped lookups here: the system's own, bounded by its resolver.
        addrinfo stream{};
        stream.ai_family = AF_UNSPEC;
        stream.ai_socktype = SOCK_STREAM;
        stream.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        status = ::getaddrinfo(host.c_str(), service.c_str(), &stream, &list);
        if (status == 0) {
            for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
                take(a->ai_family, a->ai_addr, a->ai_addrlen);
            ::freeaddrinfo(list);
            return addresses;
        }
    }
    if (status != NO_ERROR) {
        error = LookupError(status);
        message = host + ": " + SystemMessage(static_cast<DWORD>(status));
        return {};
    }
    // (Some toolchains' headers give ai_next another tag than the structure's own.)
    for (auto* a = lookup->result; a != nullptr; a = reinterpret_cast<PADDRINFOEXW>(a->ai_next))
        take(a->ai_family, a->ai_addr, a->ai_addrlen);
    return addresses;
}

PortError ConnectError(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return PortError::Refused;
        case WSAETIMEDOUT:
            return PortError::TimedOut;
        default:
            return PortError::Io;
    }
}

// Small writes go out at once, and what comes is acknowledged at once: a server that sends an
// answer in small pieces without TCP_NODELAY holds each piece back until the previous one is
// acknowledged, and a delayed acknowledgement would add its delay to every answer. (Systems
// without the acknowledgement control refuse it; the connection works all the same.)
void SetNoDelay(SOCKET s) {
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif
    DWORD everySegment = 1;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
               &returned, nullptr, nullptr);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// select() on one socket; timeouts below a millisecond are waited as given.
int Select(SOCKET s, bool write, std::chrono::microseconds timeout, bool* failed = nullptr) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    const long long us = timeout.count() < 0 ? 0 : timeout.count();
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    const int ready = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (failed != nullptr)
        *failed = ready > 0 && FD_ISSET(s, &errors);
    return ready;
}

}  // namespace

PortError TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                 std::chrono::milliseconds bound, const OpenWait& keepWaiting) {
    Close();
    StartWinsock();
    osMessage_.clear();
    const auto deadline = Clock::now() + bound;
    PortError error = PortError::Io;
    const std::vector<Address> addresses =
        Resolve(host, port, deadline, keepWaiting, error, osMessage_);
    if (addresses.empty()) {
        if (osMessage_.empty())
            osMessage_ = host + ": no address";
        return error;
    }

    // Every address in turn, while the bound lasts; the last failure is the one reported.
    int lastError = WSAEHOSTUNREACH;
    for (const Address& a : addresses) {
        const SOCKET s = ::socket(a.family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            lastError = ::WSAGetLastError();
            continue;
        }
        SetNonBlocking(s);
        int err = ::connect(s, reinterpret_cast<const sockaddr*>(a.bytes.data()),
                            static_cast<int>(a.bytes.size())) == 0
                      ? 0
                      : ::WSAGetLastError();
        while (err == WSAEWOULDBLOCK) {
            if (!keepWaiting()) {
                ::closesocket(s);
                osMessage_ = HostPortText(host, port) + ": given up";
                return PortError::NotOpen;
            }
            if (Clock::now() >= deadline) {
                err = WSAETIMEDOUT;
                break;
            }
            bool failed = false;
            if (Select(s, true, kSlice, &failed) > 0) {
                int soError = 0;
                int length = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
                err = soError != 0 ? soError : (failed ? WSAECONNREFUSED : 0);
            }
        }
        if (err == 0) {
            SetNoDelay(s);
            handle_ = static_cast<std::intptr_t>(s);
            ::timeBeginPeriod(1);
            return PortError::None;
        }
        ::closesocket(s);
        lastError = err;
        error = ConnectError(err);
        if (err == WSAETIMEDOUT)
            break;  // the bound is spent
    }
    osMessage_ = HostPortText(host, port) + ": " + SystemMessage(static_cast<DWORD>(lastError));
    return error;
}

ReadResult TcpConnection::Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                                  std::chrono::microseconds timeout) {
    count = 0;
    if (handle_ < 0)
        return ReadResult::NoByte;
    if (Select(Sock(handle_), false, timeout) <= 0)
        return ReadResult::NoByte;
    const int n =
        ::recv(Sock(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return ReadResult::Byte;
    }
    const int code = n < 0 ? ::WSAGetLastError() : 0;
    if (code == WSAEWOULDBLOCK)
        return ReadResult::NoByte;
    osMessage_ =
        n == 0 ? "the server closed the connection" : SystemMessage(static_cast<DWORD>(code));
    return ReadResult::DeviceLost;
}

PortError TcpConnection::Send(const std::uint8_t* bytes, std::size_t count) {
    if (handle_ < 0)
        return PortError::NotOpen;
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < count) {
        const int n = ::send(Sock(handle_), reinterpret_cast<const char*>(bytes + done),
                             static_cast<int>(count - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            // The send buffer is full (the far end takes nothing): wait for room until the
            // write's time is up.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() > 0 && Select(Sock(handle_), true, left) > 0)
                continue;
            osMessage_ = SendTimedOutMessage();
            return PortError::Io;
        }
        osMessage_ = SystemMessage(static_cast<DWORD>(code));
        return PortError::DeviceLost;
    }
    return PortError::None;
}

void TcpConnection::Close() {
    if (handle_ < 0)
        return;
    ::closesocket(Sock(handle_));
    handle_ = -1;
    ::timeEndPeriod(1);
}

bool TcpConnection::IsOpen() const {
    return handle_ >= 0;
}

std::string TcpConnection::PeerName() const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (handle_ < 0 ||
        ::getpeername(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    std::uint16_t port = 0;
    std::string host = NumericAddress(address, port);
    return HostPortText(host, port);
}

bool TcpListener::Listen(const std::string& host, std::uint16_t port, std::string& error) {
    Close();
    StartWinsock();
    const addrinfo hints = StreamHints(AI_PASSIVE);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int status =
            ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
        status != 0) {
        error = host + ": " + SystemMessage(static_cast<DWORD>(status));
        return false;
    }
    int lastError = WSAEADDRNOTAVAIL;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            lastError = ::WSAGetLastError();
            continue;
        }
        // No other program may take the port while it is listened on.
        const BOOL on = TRUE;
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on);
        if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 4) == 0) {
            SetNonBlocking(s);
            handle_ = static_cast<std::intptr_t>(s);
            ::freeaddrinfo(list);
            return true;
        }
        lastError = ::WSAGetLastError();
        ::closesocket(s);
    }
    ::freeaddrinfo(list);
    error = HostPortText(host, port) + ": " + SystemMessage(static_cast<DWORD>(lastError));
    return false;
}

// The address and port listened on.
std::string TcpListener::Local(std::uint16_t& port) const {
    sockaddr_storage address{};
    int length = sizeof address;
    port = 0;
    if (handle_ < 0 ||
        ::getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return NumericAddress(address, port);
}

bool TcpListener::Accept(TcpConnection& connection, std::chrono::milliseconds timeout) {
    if (handle_ < 0 || Select(Sock(handle_), false, timeout) <= 0)
        return false;
    const SOCKET s = ::accept(Sock(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return false;
    SetNonBlocking(s);
    SetNoDelay(s);
    connection.Close();
    connection.handle_ = static_cast<std::intptr_t>(s);
    ::timeBeginPeriod(1);
    return true;
}

void TcpListener::Close() {
    if (handle_ < 0)
        return;
    ::closesocket(Sock(handle_));
    handle_ = -1;
}

}  // namespace torven
