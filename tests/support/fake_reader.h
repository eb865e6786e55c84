// A reader of the tests' own on a pseudo-terminal, for what the simulated reader never does: an
// answer that a test writes byte for byte (a NUL in a serial number, a key in a version text, an
// answer of thousands of bytes), and a line that never stops sending (a stream without pause, a
// trickle). Every request the test does not take over is answered as the simulated reader answers
// it, on a card of its own in memory, so that a qualification can run past the answer under test.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/frame.h"
#include "sim/card.h"
#include "sim/reader_protocol.h"
#include "support/pty_peer.h"

namespace torven::test {

class FakeReader {
  public:
    // What goes back for a request: the wire bytes to send (nothing: the simulated reader's
    // answer), and after them, while no next request has come, `stream` sent again and again,
    // every `every` (zero: without pause).
    struct Reply {
        std::string bytes;
        std::string stream;
        std::chrono::microseconds every{0};
        std::chrono::milliseconds delay{0};  // before the bytes
    };
    // Takes a request's command text; nothing leaves it to the simulated reader's answer.
    using Script = std::function<std::optional<Reply>(const std::string& command)>;

    // `badChecksum` takes the requests whose checksum digits are wrong, which a reader otherwise
    // ignores.
    explicit FakeReader(Script script = {}, Script badChecksum = {})
        : script_(std::move(script)), badChecksum_(std::move(badChecksum)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeReader() {
        stop_ = true;
        thread_.join();
    }
    FakeReader(const FakeReader&) = delete;
    FakeReader& operator=(const FakeReader&) = delete;

    const std::string& Path() const { return peer_.path(); }
    bool ok() const { return peer_.ok(); }

    // A frame around `payload` with its right checksum, whatever bytes it holds.
    static std::string Frame(std::string_view payload) { return EncodeResponseFrame(payload); }

    // The payload the simulated reader answers `command` with, on this reader's card (for a
    // script, on the serving thread).
    std::string Default(const std::string& command) {
        std::lock_guard lock(cardMutex_);
        return protocol_.Answer(command, &card_);
    }

    // The whole card as it is now.
    sim::CardDump Dump() const {
        std::lock_guard lock(cardMutex_);
        return card_.Dump();
    }

    // Puts bytes into the port's input now, as a line does that carried them before.
    void Inject(std::string_view bytes) const { peer_.Send(bytes); }

    // The command texts received, in order.
    std::vector<std::string> Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // How many bytes the streams have sent.
    std::size_t Streamed() const { return streamed_; }

  private:
    void Serve() {
        std::string rx;
        std::optional<Reply> streaming;
        auto nextSend = std::chrono::steady_clock::now();
        while (!stop_) {
            const bool sending = streaming && !streaming->stream.empty();
            const auto now = std::chrono::steady_clock::now();
            int waitMs = 5;
            if (sending) {
                const auto due =
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - now);
                waitMs = due.count() <= 0 ? 0 : static_cast<int>(due.count());
            }
            std::string in = peer_.Receive(256, waitMs);
            if (!in.empty()) {
                rx += in;
                std::string command;
                for (std::size_t end; (end = rx.find('\r')) != std::string::npos;) {
                    const std::size_t start = rx.rfind('\x01', end);
                    const std::string frame =
                        start == std::string::npos ? std::string() : rx.substr(start, end - start + 1);
                    rx.erase(0, end + 1);
                    if (frame.size() < 4)
                        continue;
                    const bool valid = DecodeRequestFrame(frame, command);
                    if (!valid) {
                        // The text as it came, its digits whatever they are.
                        command = frame.substr(1, frame.size() - 4);
                        if (!badChecksum_)
                            continue;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        commands_.push_back(command);
                    }
                    streaming.reset();
                    const Script& script = valid ? script_ : badChecksum_;
                    std::optional<Reply> reply = script ? script(command) : std::nullopt;
                    if (!reply && !valid)
                        continue;
                    if (!reply)
                        reply = Reply{Frame(Default(command)), {}, {}, {}};
                    std::this_thread::sleep_for(reply->delay);
                    peer_.Send(reply->bytes);
                    streaming = std::move(reply);
                    nextSend = std::chrono::steady_clock::now();
                }
                continue;
            }
            if (sending && std::chrono::steady_clock::now() >= nextSend) {
                // What the line does not take now is dropped: a stream never waits for room.
                streamed_ += peer_.TrySend(streaming->stream);
                nextSend += streaming->every;
                if (streaming->every.count() == 0)
                    nextSend = std::chrono::steady_clock::now();
            }
        }
    }

    PtyPeer peer_;
    Script script_;
    Script badChecksum_;
    sim::ReaderProtocol protocol_;
    sim::MifareCard card_;
    mutable std::mutex cardMutex_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::atomic<std::size_t> streamed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace torven::test
