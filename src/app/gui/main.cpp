// torven-m1: the window of the TORVEN-M1 value test. Takes no notice of its command line and
// always returns 0.
#include <QApplication>
#include <exception>
#include <memory>
#include <optional>

#include "app/gui/frm_main.h"

int main(int argc, char* argv[]) {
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
