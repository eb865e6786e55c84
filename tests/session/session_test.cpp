// The reader session without a front end, against the simulated reader and a pseudo-terminal the
// test drives itself: Cancel from another thread cuts a slow answer short and holds every later
// operation until Resume; a raw request goes out with the checksum digits it asks for; what
// follows an emptied input is masked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/key_mask.h"
#include "serial/frame.h"
#include "session/reader_session.h"
#include "session/settings_store.h"
#include "sim/card.h"
#include "sim/simulated_reader.h"
#include "support/pty_peer.h"
#include "support/temp_config.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;

Request ReadBlock() {
    Request request;
    request.operation = Operation::Read;
    request.sector = 1;
    request.block = 1;
    request.key = sim::MifareCard::kDefaultKeyText;
    return request;
}

class Session : public testing::Test {
  protected:
    void SetUp() override { store_ = CreateSettingsStore(); }

    test::TempConfig config_;
    std::unique_ptr<SettingsStore> store_;
};

// A read whose answer trickles in (150 ms between bytes: 2.1 s for its 15 bytes) is cut short by a
// Cancel from another thread, which comes once the reader has the request: the exchange ends at
// once and its record says interrupted. Every operation after it is interrupted before anything
// is sent, until Resume; then the read succeeds.
TEST_F(Session, CancelFromAnotherThreadAndResume) {
    sim::SimulatedReader reader;
    std::string error;
    ASSERT_TRUE(reader.Start(&error)) << error;
    reader.SetFault(*sim::ParseFault("split=150"));
    ReaderSession session(*store_);
    session.UseDevice(reader.SlavePath());

    std::mutex mutex;
    std::condition_variable carried;
    bool requested = false;
    reader.SetAfterCommand([&](const std::string&) {
        std::lock_guard lock(mutex);
        requested = true;
        carried.notify_all();
    });
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::unique_lock lock(mutex);
        carried.wait(lock, [&] { return requested; });
        lock.unlock();
        // The answer's first bytes are on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelledAt = Clock::now();
        session.Cancel();
    });
    const OperationRecord cut = session.Run(ReadBlock());
    const Clock::time_point ended = Clock::now();
    canceller.join();
    reader.SetAfterCommand({});
    EXPECT_EQ(cut.failure, OperationFailure::Interrupted);
    EXPECT_EQ(cut.cause, Cause::Interrupted);
    EXPECT_EQ(cut.reason, "interrupted");
    // Well before the 1.9 s the answer still had to go: not when its last byte came.
    EXPECT_LT(ended - cancelledAt, std::chrono::milliseconds(700));
    EXPECT_TRUE(session.Cancelled());
    ASSERT_EQ(reader.Commands().size(), 1u);

    reader.SetFault({});
    const OperationRecord held = session.Run(ReadBlock());
    EXPECT_EQ(held.failure, OperationFailure::Interrupted);
    EXPECT_TRUE(held.traced.empty()) << "bytes went out or came in after the cancel";

    session.Resume();
    const OperationRecord resumed = session.Run(ReadBlock());
    EXPECT_TRUE(resumed.ok()) << resumed.reason;
    EXPECT_EQ(resumed.value, 0);
    // The cut read and the resumed one: nothing in between reached the reader.
    EXPECT_EQ(reader.Commands().size(), 2u);
}

// A raw request goes out with the right checksum digits, or with wrong ones when asked: the same
// frame but for its two digits, both other than the right ones. The simulated reader ignores the
// wrong frame: nothing reaches its commands and nothing answers.
TEST_F(Session, RawRequestWithAWrongChecksum) {
    const std::string command =
        std::string("K60") + sim::MifareCard::kDefaultKeyText + "0500000000";
    const std::string right = EncodeRequestFrame(command);
    const std::size_t digits = right.size() - 3;
    for (const FrameChecksum checksum : {FrameChecksum::Right, FrameChecksum::Wrong}) {
        const bool wrong = checksum == FrameChecksum::Wrong;
        SCOPED_TRACE(wrong ? "wrong" : "right");
        test::PtyPeer peer;
        ASSERT_TRUE(peer.ok());
        ReaderSession session(*store_);
        session.UseDevice(peer.path());
        const RawOutcome outcome = session.Send({command, checksum});
        EXPECT_TRUE(outcome.opened);
        EXPECT_FALSE(outcome.answered);  // nobody answers on this terminal
        const std::string sent = peer.Receive(right.size());
        ASSERT_EQ(sent.size(), right.size());
        EXPECT_EQ(sent.substr(0, digits), right.substr(0, digits));
        EXPECT_EQ(sent.back(), right.back());
        EXPECT_EQ(sent[digits] != right[digits], wrong) << sent.substr(digits, 2);
        EXPECT_EQ(sent[digits + 1] != right[digits + 1], wrong) << sent.substr(digits, 2);
        std::string decoded;
        EXPECT_EQ(DecodeRequestFrame(sent, decoded), !wrong);
    }

    sim::SimulatedReader reader;
    std::string error;
    ASSERT_TRUE(reader.Start(&error)) << error;
    ReaderSession session(*store_);
    session.UseDevice(reader.SlavePath());
    const sim::MifareCard before = reader.Card();
    const RawOutcome ignored = session.Send({command, FrameChecksum::Wrong});
    EXPECT_FALSE(ignored.answered);
    EXPECT_EQ(ignored.failure, ExchangeFailure::NoAnswer);
    EXPECT_TRUE(reader.Commands().empty());
    EXPECT_TRUE(reader.Card() == before);
    const RawOutcome taken = session.Send({command, FrameChecksum::Right});
    EXPECT_TRUE(taken.answered);
    EXPECT_EQ(reader.Commands(), Commands{command});
}

// Emptying the input may cut a frame that was on its way, such as an echoed trailer write: what
// comes of it afterwards, key digits included, is shown masked until the next frame byte.
TEST_F(Session, WhatFollowsAnEmptiedInputIsMaskedUntilTheNextFrame) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    std::string traced;
    SessionHooks hooks;
    hooks.trace = [&traced](const TracedBytes& t) { traced += t.bytes; };
    ReaderSession session(*store_, hooks);
    session.UseDevice(peer.path());
    ASSERT_TRUE(session.OpenPort().opened);
    session.DiscardInput();
    const std::string key = "3C9E51D7B284";
    peer.Send(key + "FFFFFFFFFFFF\r");  // the rest of a trailer write, after its key A
    const RawOutcome outcome = session.Send({"S", FrameChecksum::Right});
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(traced.find(key), std::string::npos) << traced;
    EXPECT_NE(traced.find(std::string(key.size(), kMaskedByte)), std::string::npos) << traced;
}

}  // namespace
}  // namespace torven
