// The telnet receive path of the rfc2217:// transport on any byte stream, split anywhere: the
// data bytes and the commands must be those of a plain reading of the stream as a whole (IAC IAC
// is one 0xFF, WILL/WONT/DO/DONT take one option byte, SB runs to IAC SE with doubled 0xFF inside
// and is cut at 64 bytes, any other command is dropped), and the client's answers to what the
// server asks stay bounded: at most one command of three bytes per different request (verb and
// option), however often the server repeats it, and the line settings once; the settings the
// client names as other than asked are those the server acknowledged with other values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serial/telnet.h"

namespace {

using namespace torven::telnet;

struct Events final : DecoderEvents {
    std::vector<std::string> seen;
    DecoderEvents* next = nullptr;
    void OnOption(std::uint8_t verb, std::uint8_t option) override {
        seen.push_back({'o', static_cast<char>(verb), static_cast<char>(option)});
        if (next != nullptr)
            next->OnOption(verb, option);
    }
    void OnSubnegotiation(std::string_view payload) override {
        seen.push_back("s" + std::string(payload));
        if (next != nullptr)
            next->OnSubnegotiation(payload);
    }
};

// The stream read as a whole.
void Reference(std::string_view in, std::string& data, std::vector<std::string>& seen) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
    std::size_t i = 0;
    while (i < in.size()) {
        if (at(i) != kIac) {
            data.push_back(in[i++]);
            continue;
        }
        if (i + 1 >= in.size())
            return;
        const std::uint8_t command = at(i + 1);
        if (command == kIac) {
            data.push_back(in[i + 1]);
            i += 2;
        } else if (command >= kWill) {
            if (i + 2 >= in.size())
                return;
            seen.push_back({'o', static_cast<char>(command), in[i + 2]});
            i += 3;
        } else if (command == kSb) {
            std::string payload;
            std::size_t j = i + 2;
            for (;;) {
                if (j >= in.size())
                    return;
                if (at(j) != kIac) {
                    payload.push_back(in[j++]);
                    continue;
                }
                if (j + 1 >= in.size())
                    return;
                if (at(j + 1) == kIac) {
                    payload.push_back(in[j + 1]);
                    j += 2;
                    continue;
                }
                break;
            }
            seen.push_back("s" + payload.substr(0, kMaxSubnegotiation));
            // IAC SE ends it; IAC and any other command end it and stand as that command.
            i = at(j + 1) == kSe ? j + 2 : j;
        } else {
            i += 2;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte seeds the places where the stream is cut.
    std::uint32_t seed = bytes[0] * 2654435761u + 1;
    const std::string_view stream(reinterpret_cast<const char*>(bytes + 1), size - 1);

    Decoder decoder;
    ComPortClient client(torven::LineSettings{});
    Events events;
    events.next = &client;
    std::string data;
    std::size_t output = client.Start().size();
    for (std::size_t from = 0; from < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = 1 + (seed >> 16) % 7;
        decoder.Feed(stream.substr(from, piece), data, events);
        output += client.TakeOutput().size();
        from += piece;
    }

    std::string expectedData;
    std::vector<std::string> expectedSeen;
    Reference(stream, expectedData, expectedSeen);
    if (data != expectedData || events.seen != expectedSeen)
        abort();
    std::set<std::string> requests;
    for (const std::string& e : events.seen) {
        if (e[0] == 'o')
            requests.insert(e);
    }
    if (output > 15 + 3 * requests.size() + ComPortSettings(torven::LineSettings{}).size())
        abort();
    if (client.Ready() && client.Declined())
        abort();
    // Every difference named is one of a well-formed acknowledgement that came.
    const std::string other = client.OtherSettings();
    const auto acknowledged = [&](int reply, std::size_t valueSize) {
        return std::any_of(events.seen.begin(), events.seen.end(), [&](const std::string& e) {
            return e.size() == 3 + valueSize && e[0] == 's' && e[1] == kOptionComPort &&
                   static_cast<std::uint8_t>(e[2]) == reply;
        });
    };
    if ((other.find("baud") != std::string::npos && !acknowledged(101, 4)) ||
        (other.find("data bits") != std::string::npos && !acknowledged(102, 1)) ||
        (other.find("parity") != std::string::npos && !acknowledged(103, 1)) ||
        (other.find("stop") != std::string::npos && !acknowledged(104, 1)))
        abort();
    if (other.size() > 200)
        abort();
    return 0;
}
