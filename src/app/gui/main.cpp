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
    std::unique_ptr<QApplication> app;
    std::optional<std::string> error;
    try {
        app = std::make_unique<QApplication>(argc, argv);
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
