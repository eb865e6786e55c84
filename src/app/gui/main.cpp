// torven-m1: the window of the TORVEN-M1 value test. Takes no notice of its command line and
// always returns 0.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/gui/frm_main.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// A fatal error of the platform layer (no display to connect to, say) would abort the program;
// it ends it with its message and exit code 0 instead.
void EndCleanlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(0);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
    previousHandler = qInstallMessageHandler(EndCleanlyOnFatal);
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
    if (error && app) {
        try {
            ShowErrorDisplay(*error, nullptr, {});
        } catch (...) {
        }
    }
    return 0;
}
