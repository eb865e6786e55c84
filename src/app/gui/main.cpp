// torven-m1: the window of the TORVEN-M1 value test. Takes no notice of its command line; returns
// 0 when the window was closed, 1 with the message on standard error when it could not start (no
// display to connect to, say) or ended with an error, so that a launcher or a script can tell.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/gui/frm_main.h"

namespace {

QtMessageHandler previousHandler = nullptr;

constexpr int kExitNotStarted = 1;

// A fatal error of the platform layer (no display to connect to, say) would abort the program
// with a core dump; it ends it with its message and exit code 1 instead.
void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(kExitNotStarted);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
    previousHandler = qInstallMessageHandler(EndOnFatal);
    // The window takes no options: the application object sees the program's name only, so that
    // none of Qt's own options (-platform, -reverse, -style, ...) changes it. Qt's environment
    // variables (QT_QPA_PLATFORM, ...) still apply.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    std::unique_ptr<QApplication> app;
    std::optional<std::string> error;
    try {
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
        ConfigureApplication();
        TfrmMain frmMain(DefaultServices());
        frmMain.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = std::string();
    }
    if (!error)
        return 0;
    std::fprintf(stderr, "torven-m1: %s\n", error->c_str());
    if (app) {
        try {
            ShowErrorDisplay(*error, nullptr, {});
        } catch (...) {
        }
    }
    return kExitNotStarted;
}
