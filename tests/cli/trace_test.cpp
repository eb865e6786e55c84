// The trace's masking of keys, fed the bytes of a trailer write's answer in every split the link
// can trace them in: a complete frame, bytes drained before a later request, bytes left incomplete
// when a wait ended, with later requests going out in between.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "session/trace_text.h"
#include "reader/commands.h"
#include "reader/key_mask.h"
#include "serial/frame.h"
#include "sim/fault.h"

namespace torven {
namespace {

constexpr char kKeyA[] = "3C9E51D7B284";
constexpr char kKeyB[] = "5D6E7F8091A2";

// The answer to a trailer write as the reader sends it: key A's place as zeros, the access bits and
// the GP byte, key B read back, the checksum.
const std::string kTrailerAnswer =
    EncodeResponseFrame("I00" + std::string(12, '0') + "FF0780AA" + kKeyB);
// The same with every key digit and the checksum digits masked.
std::string MaskedTrailerAnswer() {
    std::string masked = kTrailerAnswer;
    for (std::size_t i = 4; i < 16; ++i) masked[i] = '*';
    for (std::size_t i = 24; i + 1 < masked.size(); ++i) masked[i] = '*';
    return masked;
}
const std::string kReadRequest =
    EncodeRequestFrame(BuildValueCommand(ValueCommand::Read, kKeyA, "0C", ""));
const std::string kReadAnswer = EncodeResponseFrame("J0000000000");

// The trace of a trailer write whose answer comes in three parts (any of them empty), each traced
// as `kinds` says; with `readsBetween`, a read goes out after each of the first two parts, as the
// next commands of a batch do while a slow answer still comes in. Returns what the trace shows of
// the answer's bytes, in order, and checks that the reads' answer after it is shown as it is.
std::string TraceOfSplitAnswer(std::size_t first, std::size_t second, const LinkTrace (&kinds)[3],
                               bool readsBetween, const std::string& before = {}) {
    KeyMask tracer;
    tracer(LinkTrace::Sent,
           EncodeRequestFrame(BuildTrailerCommand(kKeyA, "0F", kKeyA, MakeTrailerTail(kKeyB))));
    const std::string bytes = before + kTrailerAnswer;
    const std::size_t cuts[] = {0, before.size() + first, before.size() + second, bytes.size()};
    std::string shown;
    for (int part = 0; part < 3; ++part) {
        const std::string piece = bytes.substr(cuts[part], cuts[part + 1] - cuts[part]);
        if (!piece.empty())
            shown += tracer(kinds[part], piece);
        if (readsBetween && part < 2)
            tracer(LinkTrace::Sent, kReadRequest);
    }
    // The answers to the reads are theirs: nothing in them is a key.
    for (int read = 0; read < (readsBetween ? 2 : 1); ++read) {
        if (!readsBetween)
            tracer(LinkTrace::Sent, kReadRequest);
        EXPECT_EQ(tracer(LinkTrace::Received, kReadAnswer), kReadAnswer);
    }
    return shown.substr(shown.size() - kTrailerAnswer.size());
}

TEST(Trace, MasksTheKeysOfAnAnswerInEverySplit) {
    const std::string masked = MaskedTrailerAnswer();
    ASSERT_EQ(masked.find(kKeyB), std::string::npos);
    ASSERT_EQ(kTrailerAnswer.size(), static_cast<std::size_t>(kTrailerResponseLength));
    const LinkTrace kinds[] = {LinkTrace::Incomplete, LinkTrace::Drained};
    for (std::size_t first = 0; first <= kTrailerAnswer.size(); ++first) {
        for (std::size_t second = first; second <= kTrailerAnswer.size(); ++second) {
            for (int pick = 0; pick < 8; ++pick) {
                const LinkTrace trace[] = {kinds[pick & 1], kinds[(pick >> 1) & 1],
                                           kinds[(pick >> 2) & 1]};
                for (const bool readsBetween : {false, true}) {
                    SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(second) + " kinds " +
                                 std::to_string(pick) + (readsBetween ? " reads between" : ""));
                    ASSERT_EQ(TraceOfSplitAnswer(first, second, trace, readsBetween), masked);
                }
            }
        }
    }

    // Whole, as a complete frame; and after noise with a stray 0x02 and 0x0D bytes in it.
    const LinkTrace whole[] = {LinkTrace::Received, LinkTrace::Received, LinkTrace::Received};
    EXPECT_EQ(TraceOfSplitAnswer(0, 0, whole, false), masked);
    const std::string noise(sim::kNoiseBytes);
    for (std::size_t first = 0; first <= kTrailerAnswer.size(); ++first) {
        const LinkTrace drained[] = {LinkTrace::Drained, LinkTrace::Incomplete,
                                     LinkTrace::Incomplete};
        EXPECT_EQ(TraceOfSplitAnswer(first, first, drained, true, noise), masked) << first;
    }
}

// Requests: key A in every card command; key A, the new key A and key B in a trailer write; the
// checksum digits of either. Other requests and their answers are shown as they are.
TEST(Trace, MasksTheKeysOfRequests) {
    KeyMask tracer;
    const std::string write = EncodeRequestFrame(
        BuildTrailerCommand(kKeyA, "0F", "112233445566", MakeTrailerTail(kKeyB)));
    const std::string shown = tracer(LinkTrace::Sent, write);
    EXPECT_EQ(shown, "\x01I60************0F************FF0780AA**************\r");
    EXPECT_EQ(tracer(LinkTrace::Sent, kReadRequest), "\x01J60************0C**\r");

    KeyMask link;
    const std::string serial = EncodeRequestFrame("S");
    EXPECT_EQ(link(LinkTrace::Sent, serial), serial);
    const std::string line =
        TraceLine({std::chrono::system_clock::now(), LinkTrace::Received,
                   link(LinkTrace::Received, EncodeResponseFrame("SSIM00150"))});
    EXPECT_NE(line.find("<- 02 53 53 49 4D 30 30 31 35 30 "), std::string::npos) << line;
}

// What the line sends back: a request-shaped frame is shown up to its command's "60" and masked
// after it, up to its end byte.
std::string MaskedEcho(const std::string& frame) {
    std::string masked = frame;
    for (std::size_t i = 4; i + 1 < masked.size(); ++i) masked[i] = '*';
    return masked;
}

// A line that sends the requests back (a half-duplex adapter, a loopback plug, an echoing server),
// or a reader that sends request-shaped frames: whatever the events the bytes come in, no key is
// shown.
TEST(Trace, MasksTheKeysOfWhatTheLineSendsBack) {
    const std::string trailerWrite = EncodeRequestFrame(
        BuildTrailerCommand(kKeyA, "0F", "112233445566", MakeTrailerTail(kKeyB)));
    const std::string otherKey = EncodeRequestFrame(
        BuildValueCommand(ValueCommand::Write, "A1B2C3D4E5F6", "05", "000003E8"));
    struct Row {
        const char* name;
        std::string sent;      // the request that goes out
        std::string back;      // what the line brings after it
        std::string expected;  // as the trace shows it
    };
    const Row rows[] = {
        {"a read sent back", kReadRequest, kReadRequest, MaskedEcho(kReadRequest)},
        {"a trailer write sent back", trailerWrite, trailerWrite, MaskedEcho(trailerWrite)},
        {"a read sent back, then its answer", kReadRequest, kReadRequest + kReadAnswer,
         MaskedEcho(kReadRequest) + kReadAnswer},
        {"a trailer write sent back, then its answer", trailerWrite, trailerWrite + kTrailerAnswer,
         MaskedEcho(trailerWrite) + MaskedTrailerAnswer()},
        {"a request-shaped frame with a key the tool never sent", kReadRequest,
         otherKey + kReadAnswer, MaskedEcho(otherKey) + kReadAnswer},
        {"a card command's text in a response frame", kReadRequest,
         EncodeResponseFrame(BuildValueCommand(ValueCommand::Read, kKeyA, "0C")),
         MaskedEcho(EncodeResponseFrame(BuildValueCommand(ValueCommand::Read, kKeyA, "0C")))},
    };
    const LinkTrace kinds[] = {LinkTrace::Drained, LinkTrace::Skipped, LinkTrace::Incomplete,
                               LinkTrace::Received};
    for (const Row& row : rows) {
        ASSERT_EQ(row.expected.size(), row.back.size()) << row.name;
        // In two events of any kinds, cut anywhere.
        for (std::size_t cut = 0; cut <= row.back.size(); ++cut) {
            for (const LinkTrace first : kinds) {
                for (const LinkTrace second : kinds) {
                    SCOPED_TRACE(std::string(row.name) + ", cut at " + std::to_string(cut));
                    KeyMask tracer;
                    tracer(LinkTrace::Sent, row.sent);
                    std::string shown = tracer(first, row.back.substr(0, cut));
                    shown += tracer(second, row.back.substr(cut));
                    ASSERT_EQ(shown, row.expected);
                }
            }
        }
    }
}

// A read that got no answer stays awaited: the trailer write's answer after it is still masked
// as one; also when many requests after the trailer write went unanswered too (the oldest awaited
// requests are given up, never the trailer write).
TEST(Trace, MasksATrailerAnswerAfterAnUnansweredRequest) {
    for (const int readsAfter : {0, 40}) {
        SCOPED_TRACE(readsAfter);
        KeyMask tracer;
        tracer(LinkTrace::Sent, kReadRequest);
        tracer(LinkTrace::Sent,
               EncodeRequestFrame(BuildTrailerCommand(kKeyA, "0F", kKeyA, MakeTrailerTail(kKeyB))));
        for (int i = 0; i < readsAfter; ++i) tracer(LinkTrace::Sent, kReadRequest);
        EXPECT_EQ(tracer(LinkTrace::Drained, kTrailerAnswer), MaskedTrailerAnswer());
    }
}

// A trace that begins while requests are already under way (the window's trace, opened at any
// time) shows nothing of the bytes before the first frame byte it sees: they may be the rest of a
// request sent back.
TEST(Trace, OpenedLateMasksWhatComesBeforeTheFirstFrameByte) {
    const std::string echoed = kReadRequest.substr(6) + kReadAnswer;
    KeyMask mask(true);
    std::string expected(kReadRequest.size() - 7, '*');
    expected += '\r' + kReadAnswer;
    EXPECT_EQ(mask(LinkTrace::Drained, echoed), expected);
    // From the start of a link, such bytes are noise, shown as they are.
    KeyMask fromTheStart;
    EXPECT_EQ(fromTheStart(LinkTrace::Drained, "N0"), "N0");
}

}  // namespace
}  // namespace torven
