#include "components/OneInstance.h"
#include "components/messageprompts.h"
#include "gallery/core/sitestore.h"
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/siteoptionsdialog.h"
#include "imaging/registry.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Message boxes take their title from the application name.
    QApplication::setApplicationName("Galvora Pro");

    components::TOneInstance oneInstance;
    oneInstance.CheckInstance();
    if (oneInstance.HandedOver())
        return 0; // the running instance has come to the front

    const std::string dataDirectory = gallery::programDataDirectory();
    components::MessageBoxPrompts prompts;
    // The image library and its formats are ready before any window exists.
    imaging::PGraphicInit();
    imaging::SetPGPrompts(&prompts);
    gallery::QtDesktopServices desktop(dataDirectory, prompts);
    gallery::PendingGalleryActions actions(prompts);
    gallery::QtFolderChooser folders(prompts);
    gallery::TfrmMain window(dataDirectory, {prompts, desktop, actions, folders});

    QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, &window, [&window] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.show();
    return app.exec();
}
