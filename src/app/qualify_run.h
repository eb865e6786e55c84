// One qualification of the dialog, free of any window: the runner on a thread of its own with a
// reader session of its own (the runner makes it), so that the window's thread stays free to
// repaint and to take Stop at once while the runner waits on the line (its quiet lines alone are
// 150 ms each, slept on its thread). The window hands the run's events to its own thread and
// answers the run's questions from there: Stop, abandon the restore, the card moved.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/qualify_dialog_model.h"
#include "qualify/journal.h"
#include "qualify/runner.h"

namespace torven::qualify_dialog {

class QualifyRun {
  public:
    // What the run tells its window, each on the run's thread: the window passes them on to its
    // own (a queued call, a posted message).
    struct Events {
        std::function<void(const qualify::Rule& rule, int left)> ruleStarted;
        std::function<void(const qualify::Rule& rule, const qualify::Verdict& verdict)> ruleEnded;
        std::function<void()> restoreStarted;
        // The technician is to move the card; CardMoved answers.
        std::function<void(qualify::CardMove move)> cardMoveAsked;
        // The run has ended: Report() holds its report.
        std::function<void()> finished;
    };

    explicit QualifyRun(Events events);
    // A run still going is stopped, its card restored, and waited for.
    ~QualifyRun();
    QualifyRun(const QualifyRun&) = delete;
    QualifyRun& operator=(const QualifyRun&) = delete;

    // Qualifies the reader at COM port `port` with `settings` (the stop questions, the card's
    // moves and the progress are the run's), and writes the reports into `reportFolder` at the
    // end, on the run's thread too.
    void Start(std::int32_t port, qualify::Settings settings, std::string reportFolder);
    // Finishes the restore that `entry`, a journal left behind, calls for.
    void Recover(std::int32_t port, qualify::Settings settings, qualify::JournalEntry entry);

    // Ends the rules; the card is then restored. While the card is off the reader (lifted, not
    // yet back and checked by its rule) the stop waits until it is, which the restore needs.
    void Stop();
    // Gives the restore up once it runs (the journal stays); before, as Stop.
    void Abandon();
    // The answer to cardMoveAsked: true when the card was moved.
    void CardMoved(bool moved);

    bool Running() const { return running_; }
    bool StopAsked() const { return stop_; }
    bool Restoring() const { return restoring_; }
    // True while the card is off the reader at the technician's hand.
    bool CardOff() const { return cardOff_; }
    // The report, once finished has been told.
    const qualify::ReaderReport& Report();
    // The reports written at the end of a run (empty names when they were not, and after a
    // recovery), and why they could not be written.
    const ReportFiles& Files() const { return files_; }
    const std::string& ReportsProblem() const { return reportsProblem_; }

  private:
    void Begin(std::int32_t port, qualify::Settings settings,
               std::optional<qualify::JournalEntry> entry, std::string reportFolder);
    bool MoveCard(qualify::CardMove move);
    void Join();

    Events events_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abandon_{false};
    std::atomic<bool> restoring_{false};
    std::atomic<bool> cardOff_{false};
    std::atomic<bool> cardBack_{false};  // put back; its rule has not ended yet
    std::mutex mutex_;                   // the card's answer
    std::condition_variable answered_;
    std::optional<qualify::CardMove> asking_;  // the question waiting for its answer
    std::optional<bool> cardAnswer_;
    qualify::ReaderReport report_;
    ReportFiles files_;
    std::string reportsProblem_;
};

}  // namespace torven::qualify_dialog
