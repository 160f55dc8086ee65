#include "components/messageprompts.h"
#include "components/oneinstance.h"
#include "gallery/core/addimages.h"
#include "gallery/core/sitestore.h"
#include "gallery/ui/addimagesdialog.h"
#include "gallery/ui/commondialogs.h"
#include "gallery/ui/editsitedialog.h"
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/siteoptionsdialog.h"
#include "gallery/ui/thumboptionsdialog.h"
#include "imaging/registry.h"

#include <QApplication>

namespace {

// The main window's Edit opens the site editor, which lives for the whole run.
class EditorActions : public gallery::GalleryActions {
public:
    void editSite(QWidget*) override {
        if (editor)
            editor->exec();
    }
    gallery::TdlgEditSite* editor = nullptr;
};

} // namespace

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
    EditorActions actions;
    gallery::QtFolderChooser folders(prompts);
    gallery::QtCommonDialogs dialogs;
    gallery::TfrmMain window(dataDirectory, {prompts, desktop, actions, folders});

    // The windows that live for the whole run, over the main window's store and settings.
    const auto help = [&desktop](int context) { desktop.showHelp(context); };
    gallery::DialogHeaderFooterEditors editors({prompts, desktop, dialogs, help, dataDirectory},
                                               window.store());
    gallery::QtLayoutFileChooser layoutFiles;
    gallery::QtColourChooser colours;
    gallery::TdlgThumbOptions layout(window.layoutSettings(), window.store(),
                                     {prompts, desktop, layoutFiles, colours, editors}, &window);
    gallery::TdlgAddImages* addImagesPointer = nullptr;
    gallery::TdlgEditSite editor(window.store(), window.layoutSettings(),
                                 {prompts, desktop, dialogs, editors,
                                  [&layout](QWidget*) { layout.exec(); },
                                  [&addImagesPointer](QWidget*) { addImagesPointer->exec(); }},
                                 &window);
    // "Select Images" opens the add-images dialog over the editor's site and rotation.
    gallery::TSiteEditorImages editorImages(editor.editor());
    gallery::TdlgAddImages addImages(editorImages, prompts, &editor);
    addImagesPointer = &addImages;
    actions.editor = &editor;

    QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, &window, [&window] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.show();
    return app.exec();
}
