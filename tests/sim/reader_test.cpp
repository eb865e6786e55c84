// The simulated reader end to end over its real pseudo-terminal: a minimal client opens the
// slave device, writes request frames and reads what comes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "reader/commands.h"
#include "reader/convert.h"
#include "serial/frame.h"
#include "serial/port.h"
#include "sim/simulated_reader.h"
#include "support/run_process.h"
#include "version.h"

namespace torven::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using enum ValueCommand;

constexpr std::string_view kKey = MifareCard::kDefaultKeyText;
// Access bits FF 07 80, GP byte AA and the default key B.
const std::string kTail = MakeTrailerTail(kKey);

// A value command with the default key A.
std::string ValueCmd(ValueCommand command, std::string_view address, std::string_view value = {}) {
    return BuildValueCommand(command, kKey, address, value);
}
// Generous limits for a loaded machine: they bound waits, they never judge speed.
constexpr int kAnswerWaitMs = 5000;

class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool SendRaw(const std::string& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::string& command) { return SendRaw(EncodeRequestFrame(command)); }

    // Reads until `count` bytes came or `waitMs` passed; then waits `quietMs` more for any
    // byte beyond them.
    std::string Read(std::size_t count, int waitMs = kAnswerWaitMs, int quietMs = 100) {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        while (out.size() < count && Clock::now() < deadline) ReadSome(out, 20);
        ReadSome(out, quietMs);
        return out;
    }

    // One complete frame from 0x02 to 0x0D, or what came before the wait ended.
    std::string ReadFrame() {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        while (Clock::now() < deadline) {
            if (!out.empty() && out.back() == '\r' && out.front() == '\x02')
                break;
            ReadSome(out, 20, 1);
        }
        return out;
    }

    // The answer to one command.
    std::string Exchange(const std::string& command) {
        if (!Send(command))
            return "send failed";
        return ReadFrame();
    }

    // The result of one read() once the device is readable (or gone).
    ssize_t ReadOnce(int& err) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, kAnswerWaitMs);
        char c;
        const ssize_t n = ::read(fd_, &c, 1);
        err = errno;
        return n;
    }

  private:
    void ReadSome(std::string& out, int timeoutMs, std::size_t max = 4096) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, std::min(max, sizeof buf));
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
};

class SimReader : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("sim_reader_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        client_.reset();
        reader_.reset();
        fs::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Starts reader_ with `options` and opens client_ on its slave device (any earlier reader
    // is stopped first).
    void Serve(ReaderOptions options = {}) {
        client_.reset();
        reader_.reset();
        reader_ = std::make_unique<SimulatedReader>(std::move(options));
        std::string error;
        ASSERT_TRUE(reader_->Start(&error)) << error;
        client_ = std::make_unique<Client>(reader_->SlavePath());
        ASSERT_TRUE(client_->IsOpen()) << reader_->SlavePath();
    }

    fs::path dir_;
    std::unique_ptr<SimulatedReader> reader_;
    std::unique_ptr<Client> client_;
};

TEST_F(SimReader, AnswersEveryCommandAndRecordsThem) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    struct Step {
        std::string command, answer;
        int frameLength;
    };
    const Step steps[] = {
        {"S", "S" + std::string(kDefaultSerial), kSerialResponseLength},
        {"V", "V" + std::string(kDefaultVersion), 21},
        {ValueCmd(Read, "05"), "J0000000000", kValueResponseLength},
        {ValueCmd(Write, "92", "000003E8"), "K00000003E8", kValueResponseLength},
        {ValueCmd(Increment, "92", "00000001"), "L00000003E9", kValueResponseLength},
        {ValueCmd(Decrement, "92", "00000005"), "M00000003E4", kValueResponseLength},
        {ValueCmd(Read, "92"), "J00000003E4", kValueResponseLength},
        {BuildTrailerCommand(kKey, "07", kKey, kTail), "I00" + std::string(12, '0') + kTail,
         kTrailerResponseLength},
        {"Q", "?08", 7},
    };
    std::vector<std::string> sent;
    for (const Step& step : steps) {
        const std::string frame = client_->Exchange(step.command);
        EXPECT_EQ(frame, EncodeResponseFrame(step.answer)) << step.command;
        EXPECT_EQ(static_cast<int>(frame.size()), step.frameLength);
        sent.push_back(step.command);
    }
    EXPECT_EQ(reader_->Commands(), sent);
    std::int32_t value = 0;
    EXPECT_EQ(reader_->Card().ReadValue(0x92, MifareCard::kDefaultKey, value), CardResult::Ok);
    EXPECT_EQ(value, 996);
    EXPECT_EQ(reader_->Card().GeneralPurposeByte(1), 0xAA);
    reader_->ClearCommands();
    EXPECT_TRUE(reader_->Commands().empty());
}

TEST_F(SimReader, IgnoresGarbageAndBadFrames) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    std::string valid = EncodeRequestFrame("S");
    std::string badSum = valid;
    badSum[2] = '3';
    std::string lower = EncodeRequestFrame(ValueCmd(Read, "05"));  // checksum "4F"
    lower[lower.size() - 2] = 'f';
    const std::string overlong = "\x01" + std::string(300, 'A') + "\r";
    ASSERT_TRUE(client_->SendRaw("junk\r\x02\r" + badSum + lower + overlong + "S52\r" + valid));
    EXPECT_EQ(client_->Read(kSerialResponseLength, kAnswerWaitMs, 300),
              EncodeResponseFrame("S" + std::string(kDefaultSerial)));
    EXPECT_EQ(reader_->Commands(), std::vector<std::string>{"S"});
}

TEST_F(SimReader, ClientsCloseAndReopen) {
    SimulatedReader reader;
    ASSERT_TRUE(reader.Start());
    const std::string path = reader.SlavePath();
    // The tool's own serial port: exclusive use, restored settings at close.
    for (int round = 0; round < 3; ++round) {
        auto port = CreateSerialPort();
        const PortResult opened = port->Open(path, LineSettings{});
        ASSERT_EQ(opened, PortError::None) << opened.message;
        const std::string request = EncodeRequestFrame("S");
        ASSERT_EQ(
            port->Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
            PortError::None);
        std::string got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        while (static_cast<int>(got.size()) < kSerialResponseLength && Clock::now() < deadline) {
            std::uint8_t b;
            if (port->ReadByte(b, std::chrono::milliseconds(10)) == ReadResult::Byte)
                got.push_back(static_cast<char>(b));
        }
        EXPECT_EQ(got, EncodeResponseFrame("S" + std::string(kDefaultSerial))) << round;
        port->Close();
        // A plain client gets in after it.
        Client client(path);
        ASSERT_TRUE(client.IsOpen()) << round;
        EXPECT_EQ(client.Exchange("V"), EncodeResponseFrame("V" + std::string(kDefaultVersion)));
    }
}

// A client that ends without giving up exclusive use (TIOCEXCL) does not lock the device for
// later clients: on a new terminal after Replug too.
TEST_F(SimReader, ExclusiveUseEndsWithTheClient) {
    SimulatedReader reader;
    ASSERT_TRUE(reader.Start());
    const auto exclusive = [](int fd) {
        int flag = -1;
        return ::ioctl(fd, TIOCGEXCL, &flag) == 0 ? flag : -1;
    };
    const std::function<void()> before[] = {[] {}, [&] { ASSERT_TRUE(reader.Replug()); },
                                            [&] {
                                                reader.Unplug();
                                                ASSERT_TRUE(reader.Replug());
                                            }};
    for (std::size_t round = 0; round < std::size(before); ++round) {
        SCOPED_TRACE(round);
        before[round]();
        const std::string path = reader.SlavePath();
        // Open all along, to see the flag (root may open the device whatever it says).
        const int watcher = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(watcher, 0) << std::strerror(errno);
        const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0) << std::strerror(errno);
        ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
        EXPECT_EQ(exclusive(watcher), 1);
        if (::geteuid() != 0) {
            errno = 0;
            EXPECT_LT(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), 0);
            EXPECT_EQ(errno, EBUSY);
        }
        ::close(holder);  // without TIOCNXCL
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        while (exclusive(watcher) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(exclusive(watcher), 0);
        ::close(watcher);
        Client client(path);
        ASSERT_TRUE(client.IsOpen()) << std::strerror(errno);
        EXPECT_EQ(client.Exchange("S"), EncodeResponseFrame("S" + std::string(kDefaultSerial)));
    }
}

TEST_F(SimReader, FaultsOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    SimulatedReader& reader = *reader_;
    Client& client = *client_;
    const std::string read = ValueCmd(Read, "05");
    const std::string plain = EncodeResponseFrame("J0000000000");  // checksum "48"
    const auto valid = [](const std::string& f) {
        return ResponseFrameChecksumValid(reinterpret_cast<const std::uint8_t*>(f.data()),
                                          f.size());
    };
    struct Case {
        std::string text;  // as --fault takes it
        std::function<void(const std::string&)> check;
        std::chrono::milliseconds atLeast{0};
    };
    const Case cases[] = {
        {"none", [&](const std::string& w) { EXPECT_EQ(w, plain); }},
        {"silence", [&](const std::string& w) { EXPECT_EQ(w, ""); }},
        {"checksum",
         [&](const std::string& w) {
             ASSERT_EQ(static_cast<int>(w.size()), kValueResponseLength);
             EXPECT_EQ(w.substr(0, 12), plain.substr(0, 12));
             EXPECT_FALSE(valid(w));
         }},
        {"lowercase",
         [&](const std::string& w) {
             // "48" has no letter: position 2 is changed so that the checksum gets one.
             ASSERT_EQ(static_cast<int>(w.size()), kValueResponseLength);
             EXPECT_EQ(w.substr(2, 10), plain.substr(2, 10));
             EXPECT_NE(w.substr(12, 2).find_first_of("abcdef"), std::string::npos);
             std::string upper = w;
             for (char& ch : upper) {
                 ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             }
             EXPECT_FALSE(valid(w));
             EXPECT_TRUE(valid(upper));
         }},
        {"noise", [&](const std::string& w) { EXPECT_EQ(w, std::string(kNoiseBytes) + plain); }},
        {"trailing",
         [&](const std::string& w) { EXPECT_EQ(w, plain + TrailingFrame("J0000000000")); }},
        {"trailing=20000",
         [&](const std::string& w) { EXPECT_EQ(w, plain + TrailingFrame("J0000000000")); },
         std::chrono::milliseconds(20)},
        {"split=40", [&](const std::string& w) { EXPECT_EQ(w, plain); },
         std::chrono::milliseconds((kValueResponseLength - 1) * 40)},
        {"status=42",
         [&](const std::string& w) {
             ASSERT_EQ(static_cast<int>(w.size()), kValueResponseLength);
             EXPECT_EQ(w.substr(1, 3), "J42");
             EXPECT_TRUE(valid(w));
         }},
        {"length",
         [&](const std::string& w) {
             EXPECT_EQ(static_cast<int>(w.size()), kValueResponseLength + 1);
             EXPECT_EQ(w.substr(0, 12), plain.substr(0, 12));
             EXPECT_TRUE(valid(w));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fault = ParseFault(c.text);
        ASSERT_TRUE(fault.has_value());
        reader.SetFault(*fault);
        const auto start = Clock::now();
        ASSERT_TRUE(client.Send(read));
        // Everything that comes until the line has been quiet for 400 ms.
        std::string wire = client.Read(1, 1000, 0);
        for (std::size_t before = 0; wire.size() != before;) {
            before = wire.size();
            wire += client.Read(0, 0, 400);
        }
        c.check(wire);
        if (!wire.empty()) {
            EXPECT_GE(Clock::now() - start, c.atLeast);
        }
    }
    // The command is carried out whatever the fault; the reader keeps answering afterwards.
    EXPECT_EQ(reader.Commands().size(), std::size(cases));
    reader.SetFault({});
    EXPECT_EQ(client.Exchange("S"), EncodeResponseFrame("S" + std::string(kDefaultSerial)));
}

TEST_F(SimReader, PacedOutputKeepsTheBytes) {
    ReaderOptions options;
    options.pace = true;
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    const auto start = Clock::now();
    EXPECT_EQ(client_->Exchange(BuildTrailerCommand(kKey, "07", kKey, kTail)),
              EncodeResponseFrame("I00" + std::string(12, '0') + kTail));
    // Byte n of the answer arrives n byte times after it starts, as on a 115200-baud line.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(kTrailerResponseLength * 86));
}

// The stray log holds one line for each stray frame sent: how late it went out, as StrayLateness()
// gives it.
TEST_F(SimReader, StrayLogHoldsEachStrayFramesLateness) {
    ReaderOptions options;
    options.strayLog = Path("strays");
    options.fault = *ParseFault("trailing=300");
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client_->Exchange("S"), EncodeResponseFrame("S" + std::string(kDefaultSerial)));
        EXPECT_EQ(client_->ReadFrame(), TrailingFrame("S" + std::string(kDefaultSerial)));
    }
    // An answer after them: the reader has finished with the last stray frame.
    reader_->SetFault({});
    EXPECT_EQ(client_->Exchange("S"), EncodeResponseFrame("S" + std::string(kDefaultSerial)));
    std::vector<std::string> expected;
    for (const auto late : reader_->StrayLateness())
        expected.push_back(std::to_string(late.count()));
    EXPECT_EQ(expected.size(), 3u);
    std::ifstream log(Path("strays"));
    std::vector<std::string> logged;
    for (std::string line; std::getline(log, line);) logged.push_back(line);
    EXPECT_EQ(logged, expected);
}

TEST_F(SimReader, NoCardAndCardChanges) {
    ReaderOptions options;
    options.noCard = true;
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    EXPECT_EQ(client_->Exchange(ValueCmd(Read, "05")), EncodeResponseFrame("J0100000000"));
    EXPECT_EQ(client_->Exchange("S"), EncodeResponseFrame("S" + std::string(kDefaultSerial)));
    reader_->SetCardPresent(true);
    MifareCard card;
    ASSERT_EQ(card.WriteValue(5, MifareCard::kDefaultKey, -2), CardResult::Ok);
    reader_->SetCard(card);
    EXPECT_EQ(client_->Exchange(ValueCmd(Read, "05")), EncodeResponseFrame("J00FFFFFFFE"));
}

TEST_F(SimReader, CardFileIsCreatedKeptAndReloaded) {
    ReaderOptions options;
    options.cardFile = Path("card.mfd");
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    const auto created = MifareCard::Load(options.cardFile);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, MifareCard());
    EXPECT_EQ(client_->Exchange(ValueCmd(Write, "92", "00000064")),
              EncodeResponseFrame("K0000000064"));
    const auto saved = MifareCard::Load(options.cardFile);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, reader_->Card());
    EXPECT_EQ(reader_->LastSaveError(), "");
    // A new reader on the same file (the first one stops first).
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    EXPECT_EQ(client_->Exchange(ValueCmd(Increment, "92", "00000001")),
              EncodeResponseFrame("L0000000065"));

    // Only a missing file is made anew: one that is no card image or cannot be examined is
    // refused and left as it is.
    std::ofstream(Path("bad.mfd")) << "not a card";
    std::ofstream(Path("plain")) << "keep";
    fs::create_symlink("loop.mfd", Path("loop.mfd"));
    struct Refused {
        std::string file, error;
    };
    const Refused refused[] = {
        {"bad.mfd", "4096"},
        {"plain/card.mfd", std::strerror(ENOTDIR)},
        {"loop.mfd", std::strerror(ELOOP)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file);
        options.cardFile = Path(r.file);
        SimulatedReader bad(options);
        std::string error;
        EXPECT_FALSE(bad.Start(&error));
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
    EXPECT_EQ(fs::file_size(Path("bad.mfd")), 10u);
    EXPECT_TRUE(fs::is_regular_file(Path("plain")));
    EXPECT_EQ(fs::read_symlink(Path("loop.mfd")), "loop.mfd");
}

// A command that changes the card is answered once the new card is in the file, without waiting
// for the disk (a busy disk takes hundreds of milliseconds to force a file to it, a reader answers
// in a few): with the forcing held, the answer comes and the file holds the new card; let go, the
// file is forced again after the last save, also when the reader ends first.
TEST_F(SimReader, AnswersDoNotWaitForTheDisk) {
    std::promise<void> letGo;
    struct Forced {
        std::mutex mutex;
        std::vector<MifareCard> cards;  // the file as each forcing found it
    };
    auto forced = std::make_shared<Forced>();
    ReaderOptions options;
    options.cardFile = Path("card.mfd");
    options.syncCardFile = [forced, held = letGo.get_future().share()](const std::string& file) {
        held.wait();
        std::lock_guard lock(forced->mutex);
        forced->cards.push_back(MifareCard::Load(file).value_or(MifareCard()));
    };
    // Let go however the test ends, so that the reader's end does not wait for it.
    struct LetGo {
        std::promise<void>& promise;
        ~LetGo() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } letGoAtTheEnd{letGo};
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    EXPECT_EQ(client_->Exchange(ValueCmd(Write, "05", "00000064")),
              EncodeResponseFrame("K0000000064"));
    EXPECT_EQ(client_->Exchange(ValueCmd(Increment, "05", "00000001")),
              EncodeResponseFrame("L0000000065"));
    const MifareCard card = reader_->Card();
    EXPECT_EQ(MifareCard::Load(options.cardFile), card);
    letGo.set_value();
    client_.reset();
    reader_.reset();
    std::lock_guard lock(forced->mutex);
    ASSERT_FALSE(forced->cards.empty());
    EXPECT_EQ(forced->cards.back(), card);
}

// Saves from the serving thread (commands) and from the caller (SetCard) overlap: none fails,
// and the file ends as the card in memory.
TEST_F(SimReader, OverlappingSavesKeepTheFileCurrent) {
    ReaderOptions options;
    options.cardFile = Path("card.mfd");
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    SimulatedReader& reader = *reader_;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, exchanges{0};
    // Both sides change the card until the end, so that the last saves overlap too.
    std::thread setter([&] {
        for (int i = 0; i < 100 || exchanges < 20; ++i) {
            MifareCard card;
            EXPECT_EQ(card.WriteValue(4, MifareCard::kDefaultKey, i), CardResult::Ok);
            reader.SetCard(card);
            if (!reader.LastSaveError().empty())
                ++failures;
        }
        done = true;
    });
    for (std::uint32_t value = 1; !done; ++value, ++exchanges) {
        const std::string hex = IntToHex(static_cast<std::int32_t>(value), 8);
        EXPECT_EQ(client_->Exchange(ValueCmd(Write, "05", hex)), EncodeResponseFrame("K00" + hex));
        if (!reader.LastSaveError().empty())
            ++failures;
    }
    setter.join();
    EXPECT_EQ(failures.load(), 0) << reader.LastSaveError();
    EXPECT_EQ(MifareCard::Load(options.cardFile), reader.Card());
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "card.mfd");
    }
}

TEST_F(SimReader, LinkUnplugReplugAndStop) {
    ReaderOptions options;
    options.linkPath = Path("reader");
    SimulatedReader reader(options);
    std::string error;
    ASSERT_TRUE(reader.Start(&error)) << error;
    const std::string first = reader.SlavePath();
    EXPECT_EQ(fs::read_symlink(options.linkPath).string(), first);

    Client client(options.linkPath);
    ASSERT_TRUE(client.IsOpen());
    EXPECT_EQ(client.Exchange(ValueCmd(Write, "05", "00000007")),
              EncodeResponseFrame("K0000000007"));

    reader.Unplug();
    EXPECT_EQ(reader.SlavePath(), "");
    EXPECT_FALSE(fs::is_symlink(options.linkPath));
    int err = 0;
    const ssize_t n = client.ReadOnce(err);
    EXPECT_TRUE(n == 0 || (n < 0 && err == EIO)) << n << " " << err;
    EXPECT_FALSE(client.SendRaw(EncodeRequestFrame("S")));
    client.Close();

    ASSERT_TRUE(reader.Replug(&error)) << error;
    const std::string second = reader.SlavePath();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(fs::read_symlink(options.linkPath).string(), second);
    Client again(options.linkPath);
    ASSERT_TRUE(again.IsOpen());
    // The same card.
    EXPECT_EQ(again.Exchange(ValueCmd(Read, "05")), EncodeResponseFrame("J0000000007"));

    reader.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(options.linkPath)));
    EXPECT_EQ(reader.SlavePath(), "");
}

// The link replaces only links; nothing else at its path or beside it is ever touched.
TEST_F(SimReader, LinkTakesNobodyElsesFile) {
    const std::string link = Path("reader");
    struct Case {
        std::string what;
        std::function<void()> setup;
        bool made;  // the reader's link replaces what was there
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"another link", [&] { fs::create_symlink("/dev/null", link); }, true},
        {"a dangling link", [&] { fs::create_symlink(Path("gone"), link); }, true},
        {"a file", [&] { std::ofstream(link) << "keep"; }, false},
        {"a folder", [&] { fs::create_directory(link); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.setup();
        // A file of the user's under the name an older reader used for its new link.
        std::ofstream(link + ".new") << "mine";
        const auto type = fs::symlink_status(link).type();
        ReaderOptions options;
        options.linkPath = link;
        {
            SimulatedReader reader(options);
            std::string error;
            EXPECT_EQ(reader.Start(&error), c.made) << error;
            if (c.made) {
                EXPECT_EQ(fs::read_symlink(link).string(), reader.SlavePath());
                ASSERT_TRUE(reader.Replug(&error)) << error;
                EXPECT_EQ(fs::read_symlink(link).string(), reader.SlavePath());
            } else {
                EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
                EXPECT_EQ(fs::symlink_status(link).type(), type);
            }
        }
        if (c.made) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        }
        std::string mine;
        std::getline(std::ifstream(link + ".new"), mine);
        EXPECT_EQ(mine, "mine");
        // Nothing of the reader's is left.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
        EXPECT_EQ(entries, c.made ? 1u : 2u);
    }
}

TEST_F(SimReader, StopInTheMiddleOfASlowAnswer) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    SimulatedReader& reader = *reader_;
    reader.SetFault(Fault{Fault::Kind::SplitFrame, "01", 60000});  // 60 s between bytes
    ASSERT_TRUE(client_->Send("S"));
    EXPECT_EQ(client_->Read(1), "\x02");
    // The rest of the answer would take minutes: Stop does not wait for it. The bound only
    // catches a Stop that hangs.
    const auto start = Clock::now();
    reader.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(reader.Running());
}

// The executable serves until one of the stopping signals, then removes its link and exits 0.
TEST_F(SimReader, Executable) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const std::string link = Path("m1");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(TORVEN_SIM_EXECUTABLE, TORVEN_SIM_EXECUTABLE, "--link", link.c_str(),
                    "--serial", "ABCDEFGH", "--fault", "status=77", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
        EXPECT_EQ(fs::read_symlink(link).string(), line);
        {
            Client client(link);
            EXPECT_EQ(client.Exchange("S"), EncodeResponseFrame("S77CDEFGH"));
        }
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

// --version prints the program's name and the project's version, and starts no reader.
TEST_F(SimReader, ExecutableVersion) {
    const test::ProcessResult r = test::RunProcess({TORVEN_SIM_EXECUTABLE, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "torven-m1-sim " + std::string(kVersion) + "\n");
}

}  // namespace
}  // namespace torven::sim
