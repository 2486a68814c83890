// Starts the application: one instance per support folder, the model with
// its machine, the main window, then the event loop until the quit.
#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "QZE6502/QtSettings.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/SdlAudio.h"
#include "QZE6502/SupportFolder.h"

int main(int argc, char** argv) {
    using namespace qze::app;
    QuezalEmulatorApp::catchSignals();
    prepareSdl();
    QApplication qt(argc, argv);
    QCoreApplication::setOrganizationName("Quezal");
    QCoreApplication::setApplicationName(supportFolderName);

    Environment environment = Environment::process();
    SupportLock lock(supportFolder(environment));
    if (!lock.take()) {
        std::fprintf(stderr, "%s\n", lock.error().c_str());
        // Without a display nobody could answer the alert; SIGINT and SIGTERM
        // end it as they would end the application.
        if (QGuiApplication::platformName() != "offscreen") {
            QMessageBox box(QMessageBox::Critical, supportFolderName, QString::fromStdString(lock.error()),
                            QMessageBox::Ok);
            QuezalEmulatorApp::onSignals(&box, [&box] { box.reject(); });
            box.exec();
        }
        return 1;
    }

    std::unique_ptr<QtSettings> settings = QtSettings::forRun(environment);
    QuezalEmulatorApp app(AppDelegate::systemHost(*settings, environment));
    app.quitOnSignals();
    int status = qt.exec();
    settings->sync();
    return status;
}
