#include "app/qualify_run.h"

#include "session/settings_store.h"

namespace torven::qualify_dialog {

QualifyRun::QualifyRun(Events events) : events_(std::move(events)) {}

QualifyRun::~QualifyRun() {
    {
        // Nobody is left to answer a question about the card.
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (asking_ && !cardAnswer_)
            cardAnswer_ = false;
    }
    answered_.notify_all();
    Join();
}

void QualifyRun::Join() {
    if (thread_.joinable())
        thread_.join();
}

void QualifyRun::Start(std::int32_t port, qualify::Settings settings, std::string reportFolder) {
    Begin(port, std::move(settings), std::nullopt, std::move(reportFolder));
}

void QualifyRun::Recover(std::int32_t port, qualify::Settings settings,
                         qualify::JournalEntry entry) {
    Begin(port, std::move(settings), std::move(entry), {});
}

void QualifyRun::Begin(std::int32_t port, qualify::Settings settings,
                       std::optional<qualify::JournalEntry> entry, std::string reportFolder) {
    Join();
    stop_ = false;
    abandon_ = false;
    restoring_ = false;
    cardOff_ = false;
    cardBack_ = false;
    asking_.reset();
    cardAnswer_.reset();
    report_ = {};
    files_ = {};
    reportsProblem_.clear();
    settings.ruleStarted = events_.ruleStarted;
    settings.ruleEnded = [this](const qualify::Rule& rule, const qualify::Verdict& verdict) {
        // The rule that had the card put back has ended: a stop goes through from now on.
        if (cardBack_.exchange(false))
            cardOff_ = false;
        if (events_.ruleEnded)
            events_.ruleEnded(rule, verdict);
    };
    settings.moveCard = [this](qualify::CardMove move) { return MoveCard(move); };
    // While the card is off the reader a stop waits, until the rule that has it put back has
    // checked it: the restore needs the card back.
    SetStopQuestions(
        settings, [this] { return stop_ && !cardOff_; }, [this] { return abandon_.load(); },
        [this] {
            restoring_ = true;
            if (events_.restoreStarted)
                events_.restoreStarted();
        });
    running_ = true;
    thread_ = std::thread([this, port, settings = std::move(settings), entry = std::move(entry),
                           folder = std::move(reportFolder)]() mutable {
        // Nothing may leave the run's thread: the runner has restored the card whatever it
        // threw, and what failed around it is the run's error, with the way to finish a restore.
        const std::string journal = settings.journalFile;
        const std::string recoverCommand = settings.recoverCommand;
        const auto failed = [&](const std::string& why) {
            report_ = qualify::FailedRun("COM" + std::to_string(port), journal, why);
            report_.settings.recoverCommand = recoverCommand;
        };
        try {
            // A store of the run's own: the window's belongs to the window's thread.
            const std::unique_ptr<SettingsStore> store = CreateSettingsStore();
            qualify::Runner runner(*store, std::string(), port, std::move(settings));
            report_ = entry ? runner.Recover(*entry) : runner.Run();
        } catch (const std::exception& e) {
            failed(std::string("the run failed: ") + e.what());
        } catch (...) {
            failed("the run failed");
        }
        // The reports here, so that the window's thread never waits for them.
        if (!entry) {
            try {
                files_ = ReportFileNames(folder, report_);
                if (const auto problem = WriteReports(files_, report_)) {
                    reportsProblem_ = *problem;
                    files_ = {};
                }
            } catch (const std::exception& e) {
                reportsProblem_ = e.what();
                files_ = {};
            }
        }
        running_ = false;
        if (events_.finished)
            events_.finished();
    });
}

const qualify::ReaderReport& QualifyRun::Report() {
    Join();
    return report_;
}

bool QualifyRun::MoveCard(qualify::CardMove move) {
    std::unique_lock lock(mutex_);
    // After a stop the card stays where it is (it is on the reader: a card off the reader holds
    // the stop back).
    if (stop_ && !cardOff_)
        return false;
    asking_ = move;
    cardAnswer_.reset();
    lock.unlock();
    if (events_.cardMoveAsked)
        events_.cardMoveAsked(move);
    lock.lock();
    answered_.wait(lock, [this] { return cardAnswer_.has_value(); });
    const bool moved = *cardAnswer_;
    asking_.reset();
    return moved;
}

void QualifyRun::CardMoved(bool moved) {
    {
        std::lock_guard lock(mutex_);
        if (asking_ && !cardAnswer_) {
            cardAnswer_ = moved;
            // Off once lifted, so that a stop from now on waits; back (or given up) at the
            // put-back's answer, which lets a stop through once the rule has ended.
            if (asking_ == qualify::CardMove::Lift)
                cardOff_ = moved;
            else
                cardBack_ = true;
        }
    }
    answered_.notify_all();
}

void QualifyRun::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // A card still to be lifted stays on the reader; one to be put back is still asked for.
        if (asking_ == qualify::CardMove::Lift && !cardAnswer_)
            cardAnswer_ = false;
    }
    answered_.notify_all();
}

void QualifyRun::Abandon() {
    Stop();
    if (restoring_)
        abandon_ = true;
}

}  // namespace torven::qualify_dialog
