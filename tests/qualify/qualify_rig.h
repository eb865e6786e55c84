// The rig of the tests that run torven-m1-cli qualify as a program: a temporary configuration
// folder with the key and trailer tail files, simulated readers on pseudo-terminals with their
// cards in files (card_files.h), the command lines of a run and of a recovery, and the journals a
// run leaves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "card_files.h"
#include "sim/simulated_reader.h"
#include "support/run_process.h"
#include "support/temp_config.h"

namespace torven::test {

using Lines = std::vector<std::string>;

inline constexpr char kKey[] = "3C9E51D7B284";
inline constexpr char kTestKey[] = "C361AE284D7B";  // key A inverted
inline constexpr char kTail[] = "FF0780693C9E51D7B284";

class QualifyRig : public testing::Test {
  protected:
    void SetUp() override {
        root_ = config_.Root().toStdString();
        ASSERT_TRUE(cardFolder_.isValid());
        cards_ = cardFolder_.path().toStdString();
        std::ofstream(root_ / "key") << kKey << "\n";
        std::ofstream(root_ / "tail") << kTail << "\n";
    }

    // A started reader with its card in the file Card(name) reads; any thread.
    sim::SimulatedReader& Reader(const std::string& name, sim::ReaderOptions options = {}) {
        options.cardFile = (cards_ / (name + ".card")).string();
        auto reader = std::make_unique<sim::SimulatedReader>(options);
        std::string error;
        EXPECT_TRUE(reader->Start(&error)) << error;
        std::lock_guard lock(readersMutex_);
        readers_.push_back(std::move(reader));
        return *readers_.back();
    }
    std::string Card(const std::string& name) const { return FileBytes(cards_ / (name + ".card")); }

    // The program with `args`; `started` is told its pid, `onOutput` what it wrote so far.
    ProcessResult Run(Lines args,
                      const std::function<void(pid_t, const ProcessResult&)>& onOutput = {},
                      const std::function<void(pid_t)>& started = {}, int inputFd = -1) const {
        args.insert(args.begin(), TORVEN_CLI);
        return RunProcess(args, {}, started, onOutput, inputFd);
    }
    // Runs `args` while `reader` hands each request it carried out, with the program's pid, to
    // `onCommand`, on its serving thread, before the request's answer goes out: a signal sent
    // from there reaches the program while the card holds what the program does not know yet.
    ProcessResult RunSignalled(
        sim::SimulatedReader& reader, Lines args,
        const std::function<void(pid_t, const std::string& command)>& onCommand,
        const std::function<void(pid_t, const ProcessResult&)>& onOutput = {},
        int inputFd = -1) const {
        std::atomic<pid_t> pid{0};
        reader.SetAfterCommand([&](const std::string& command) {
            if (pid > 0)
                onCommand(pid, command);
        });
        ProcessResult r = Run(
            std::move(args), onOutput, [&](pid_t p) { pid = p; }, inputFd);
        reader.SetAfterCommand({});
        return r;
    }

    // The run on `device`, block 1 of sector 1, its journal in `journalDir` (default: the root).
    Lines Qualify(const std::string& device, Lines more = {},
                  const std::filesystem::path& journalDir = {}) const {
        Lines args = {"--device",
                      device,
                      "qualify",
                      "--sector",
                      "1",
                      "--block",
                      "1",
                      "--key",
                      "@" + (root_ / "key").string(),
                      "--journal-dir",
                      (journalDir.empty() ? root_ : journalDir).string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    Lines KeyTest() const {
        return {"--key-test", "--trailer-tail", "@" + (root_ / "tail").string()};
    }
    // The recovery a run prints for `journal` on `device`: with the trailer tail after the key
    // step.
    Lines Recover(const std::string& device, const std::string& journal, bool keyStep) const {
        Lines args = {"--device",
                      device,
                      "qualify",
                      "--recover",
                      journal,
                      "--key",
                      "@" + (root_ / "key").string()};
        if (keyStep)
            args.insert(args.end(), {"--trailer-tail", "@" + (root_ / "tail").string()});
        return args;
    }
    // The journals in `dir` (default: the root), and what a journal's write may leave beside.
    std::vector<std::filesystem::path> Journals(const std::filesystem::path& dir = {}) const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? root_ : dir)) {
            const std::string name = e.path().filename().string();
            if (name.find(".journal") != std::string::npos)
                found.push_back(e.path());
        }
        return found;
    }

    // The JUnit file checked against its run's JSON record (junit_check.py): valid against the
    // schema (xmllint), read by junitparser, every count, name and message as the record has them.
    void CheckJunit(const std::filesystem::path& junit, const std::string& record) const {
        const std::filesystem::path file = junit.string() + ".record.json";
        std::ofstream(file) << record;
        const ProcessResult check =
            RunProcess({"/usr/bin/python3", TORVEN_JUNIT_CHECK, junit.string(), file.string()});
        EXPECT_EQ(check.status, 0) << junit << "\n" << check.out << check.err;
    }

    TempConfig config_;
    QTemporaryDir cardFolder_{CardFolderTemplate()};
    std::filesystem::path root_;
    std::filesystem::path cards_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<sim::SimulatedReader>> readers_;
};

}  // namespace torven::test
