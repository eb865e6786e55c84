// Device names that reach a reader through a serial device server on the network, in the URL
// forms that pyserial gives them, so that the names in existing scripts carry over:
//
//   rfc2217://HOST:PORT[?OPTIONS]   telnet with the COM port control option (RFC 2217): the tool
//                                   sets the server's line and purges its buffers at the open
//   socket://HOST:PORT[?OPTIONS]    raw TCP: bytes pass unchanged, the line is the server's
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]"). The names are only
// ever handed to the system's resolver, never to a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torven {

enum class NetworkProtocol {
    Rfc2217,  // rfc2217://
    Raw,      // socket://
};

struct NetworkDevice {
    NetworkProtocol protocol = NetworkProtocol::Raw;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    // rfc2217 "?timeout=SECONDS": how long the open may take, connect and negotiation together.
    std::optional<std::chrono::milliseconds> timeout;
};

// How long an open may take when the name does not say: name resolution (where the system's
// resolver can be bounded), the connect and, with RFC 2217, the server's acknowledgements.
inline constexpr std::chrono::milliseconds kNetworkOpenBound{3000};

// True when `name` has the form of a URL, "SCHEME://..." (a letter, then letters, digits, '+', '-'
// or '.'), whether the scheme is one of the network schemes or not, well-formed or not: such a
// name is never opened as a local device, so that a mistyped scheme is refused for what it is.
bool IsNetworkDeviceName(std::string_view name);

// Why `name` cannot name a device: the reason ParseNetworkDevice gives for a malformed network
// device name (an unknown scheme among them); empty for every other name.
std::string DeviceNameProblem(std::string_view name);

// "HOST:PORT" as it stands in a network device name: HOST a name, an IPv4 address or an IPv6
// address in brackets, PORT 1 to 65535, or 0 too where `anyPort` allows it (a listener's "any
// free port"). Nothing, with the reason in `error`, when it is malformed.
struct HostPort {
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};
std::optional<HostPort> ParseHostPort(std::string_view text, bool anyPort, std::string& error);

// The parts of a network device name; nothing, with the reason in `error`, when it is malformed
// or its scheme is not one of the two.
// The options pyserial knows are taken: "logging=LEVEL" (both; the trace is --trace here),
// "ign_set_control", "poll_modem" and "timeout=SECONDS" (rfc2217). Any other option is an error.
std::optional<NetworkDevice> ParseNetworkDevice(std::string_view name, std::string& error);

// "HOST:PORT", an IPv6 address in brackets.
std::string HostPortText(std::string_view host, std::uint16_t port);

// "socket://HOST:PORT" or "rfc2217://HOST:PORT", an IPv6 address in brackets.
std::string NetworkDeviceName(NetworkProtocol protocol, std::string_view host, std::uint16_t port);

}  // namespace torven
