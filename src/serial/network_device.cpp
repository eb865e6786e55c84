/*
 * Splits the text name of a networked serial device into protocol, host, port and open timeout,
 * and builds such names again from their parts. Parsing runs from the outside in: the scheme is
 * matched first, then the query is cut off, then the host and port are read, and the options come
 * last because which ones are allowed depends on the protocol. The helpers work on views into the
 * caller's text, and the results own their strings. A failing parse returns nothing and leaves its
 * reason in the caller's error string, which a successful parse does not touch.
 */
#include "serial/network_device.h"

#include "serial/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace torven {
namespace {

struct Scheme {
    std::string_view prefix;
    NetworkProtocol protocol;
};
// The order matters: NetworkDeviceName takes the prefixes by index, 0 for Rfc2217 and 1 for Raw.
constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetworkProtocol::Rfc2217},
    {"socket://", NetworkProtocol::Raw},
};

// A host name or IPv4 address: letters, digits, '-', '_' and '.'.
bool IsHostName(std::string_view host) {
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// An IPv6 address as it stands between the brackets: hex digits, ':' and '.', and a zone after
// '%' ("fe80::1%eth0").
bool IsIpv6Text(std::string_view host) {
    const auto zone = host.find('%');
    // Without a '%', zone is npos and substr yields the whole text.
    const std::string_view address = host.substr(0, zone);
    if (address.find(':') == std::string_view::npos)
        return false;
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    // The zone is held to the host name characters; a '%' with nothing after it fails, since
    // IsHostName refuses empty text.
    return addressOk && (zone == std::string_view::npos || IsHostName(host.substr(zone + 1)));
}

bool ParseNumber(std::string_view text, unsigned long& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "80x"; a number too large for unsigned long
    // comes back as an error code. A sign or leading space fails as well, because from_chars skips
    // neither.
    return ec == std::errc() && end == text.data() + text.size();
}

// Expects device.protocol to be set already. When timeout is given twice, the last one wins.
bool TakeOptions(std::string_view query, NetworkDevice& device, std::string& error) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view option = query.substr(0, amp);
        // The query is shortened before the option is examined, so each continue below still moves
        // on and the loop ends.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = option.find('=');
        const std::string_view name = option.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
        const bool rfc2217 = device.protocol == NetworkProtocol::Rfc2217;
        // An empty name covers stray separators, as in "a&&b", and also "=5". The value of an
        // ignored option is not checked.
        if (name.empty() || name == "logging")
            continue;
        if (rfc2217 && (name == "ign_set_control" || name == "poll_modem"))
            continue;
        if (rfc2217 && name == "timeout") {
            unsigned long seconds = 0;
            if (!ParseNumber(value, seconds) || seconds == 0 || seconds > 60) {
                error = "timeout must be 1 to 60 seconds";
                return false;
            }
            device.timeout = std::chrono::seconds(seconds);
            continue;
        }
        error = "unknown option \"" + std::string(option) + "\"";
        return false;
    }
    return true;
}

// The scheme of a URL-shaped name ("SCHEME://"); empty when the name has no such form.
std::string_view UrlScheme(std::string_view name) {
    const auto end = name.find("://");
    // The empty scheme is ruled out before front() is looked at, so an empty name is never
    // indexed.
    if (end == std::string_view::npos || end == 0 ||
        !std::isalpha(static_cast<unsigned char>(name.front())))
        return {};
    const std::string_view scheme = name.substr(0, end);
    const bool ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return ok ? scheme : std::string_view();
}

}  // namespace

bool IsNetworkDeviceName(std::string_view name) {
    return !UrlScheme(name).empty();
}

std::string DeviceNameProblem(std::string_view name) {
    std::string error;
    // The check keeps local names such as "COM3" away from the parser, which would report them as
    // not being network device names.
    if (IsNetworkDeviceName(name))
        ParseNetworkDevice(name, error);
    return error;
}

std::optional<HostPort> ParseHostPort(std::string_view text, bool anyPort, std::string& error) {
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The size test comes before the index, so "[::1]" without a port is refused and not read
        // past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "an IPv6 address is written [ADDRESS]:PORT";
            return std::nullopt;
        }
        // For "[::1]:4000" close is 4: the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (!IsIpv6Text(host)) {
            error = std::string("\"").append(host).append("\" is not an IPv6 address");
            return std::nullopt;
        }
    } else {
        // Splitting at the last colon leaves any earlier one in the host, where IsHostName refuses
        // it: "::1:4000" gives the host "::1" and fails for want of brackets.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            error = "the port is missing (HOST:PORT)";
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!IsHostName(host)) {
            error = host.empty()
                        ? "the host is missing (HOST:PORT)"
                        : std::string("\"").append(host).append("\" is not a host name or address");
            return std::nullopt;
        }
    }
    unsigned long number = 0;
    // The range is checked before the cast below, which would turn 65536 into 0.
    if (!ParseNumber(port, number) || (number == 0 && !anyPort) || number > 65535) {
        error = anyPort ? "the port must be a number from 0 to 65535"
                        : "the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    return HostPort{std::string(host), static_cast<std::uint16_t>(number)};
}

std::optional<NetworkDevice> ParseNetworkDevice(std::string_view name, std::string& error) {
    NetworkDevice device;
    std::string_view rest;
    for (const Scheme& s : kSchemes) {
        if (StartsWithNoCase(name, s.prefix)) {
            device.protocol = s.protocol;
            rest = name.substr(s.prefix.size());
            break;
        }
    }
    if (rest.data() == nullptr) {
        const std::string_view scheme = UrlScheme(name);
        error = (scheme.empty() ? std::string("not a network device name")
                                : "unknown scheme \"" + std::string(scheme) + "\"") +
                " (a reader on the network is rfc2217://HOST:PORT or socket://HOST:PORT)";
        return std::nullopt;
    }
    std::string_view query;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    // One closing slash is dropped, after the query is gone, so "HOST:4000/?logging=debug" works
    // too; any further path makes the port invalid.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);

    auto endpoint = ParseHostPort(rest, false, error);
    if (!endpoint)
        return std::nullopt;
    device.host = std::move(endpoint->host);
    device.port = endpoint->port;
    if (!TakeOptions(query, device, error))
        return std::nullopt;
    return device;
}

std::string HostPortText(std::string_view host, std::uint16_t port) {
    std::string text;
    // A colon marks an IPv6 address, which needs brackets so that ParseHostPort can tell its
    // colons from the one before the port.
    if (host.find(':') != std::string_view::npos) {
        text += '[';
        text += host;
        text += ']';
    } else {
        text += host;
    }
    return text + ":" + std::to_string(port);
}

std::string NetworkDeviceName(NetworkProtocol protocol, std::string_view host, std::uint16_t port) {
    return std::string(protocol == NetworkProtocol::Rfc2217 ? kSchemes[0].prefix
                                                            : kSchemes[1].prefix) +
           HostPortText(host, port);
}

}  // namespace torven
