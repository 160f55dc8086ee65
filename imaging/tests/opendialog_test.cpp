/*
 * Drives TPGOpenDialog over a temporary folder of generated pictures and checks its preview,
 * information panel, progress clock, filters and options. The fixture writes the files, shows the
 * dialog on the folder and waits until its list holds them. It then selects entries through the
 * list view's selection model, as a click would. Counter records each previewUpdated signal, and
 * waitFor keeps the event loop turning while a condition is polled. Files must be written before
 * showOn, which waits for as many rows as the folder has files. The GIF tests make their
 * animations with Python and Pillow and fail without them.
 */
#include "imaging/ui/opendialog.h"

#include "gif/gifgraphic.h"
#include "platform/scriptedprompts.h"

#include "testing/qttest.h"

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace imaging {
namespace {

using qttest::control;

// Counts the dialog's previewUpdated signals.
struct Counter {
    // The lambda holds this, so a Counter must not be copied or moved once connected. Every test
    // makes it after showOn, so only previews of its own selections are counted.
    explicit Counter(TPGOpenDialog& dialog) {
        QObject::connect(&dialog, &TPGOpenDialog::previewUpdated, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

class OpenDialog : public testing::Test {
protected:
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
        // Every test writes its files into dir, so a folder that could not be made stops the test
        // here.
        ASSERT_TRUE(dir.isValid());
    }

    std::string picture(const char* name, int width, int height) {
        const std::string file = dir.filePath(name).toStdString();
        TPixelGraphic image;
        image.SetSize(width, height, bc24);
        // Red follows the column and green the row, each modulo 256, and blue is always 90. So no
        // pixel is ever magenta (255, 0, 255) or pure green, which the clock test relies on.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.SetPixelColor(x, y, rgb(x & 0xFF, y & 0xFF, 90));
        image.SaveToFile(file);
        return file;
    }

    // Runs the event loop until done() or the time is up.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        // Pumps events in slices of up to 20 ms. done() is asked once more at the end, so a
        // condition met right at the deadline still counts. With a condition that is never true,
        // this is a pause that still delivers events.
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // Shows the dialog on the folder and waits until it lists its files, so that selecting a
    // file selects it in the list as a user would.
    void showOn(TPGOpenDialog& dialog) {
        dialog.setDirectory(dir.path());
        dialog.show();
        auto* list = dialog.findChild<QAbstractItemView*>("listView");
        ASSERT_NE(list, nullptr);
        // Counts every regular file, notes.txt included, and waits until the list's root holds at
        // least that many rows.
        const int files = static_cast<int>(QDir(dir.path()).entryList(QDir::Files).size());
        ASSERT_TRUE(waitFor([&] { return list->model()->rowCount(list->rootIndex()) >= files; }));
    }

    // Selects a listed file as a click would.
    static void choose(TPGOpenDialog& dialog, const std::string& file) {
        const QString name = QFileInfo(QString::fromStdString(file)).fileName();
        // The list and the detail view share the selection; the one on show takes the focus.
        auto* list = dialog.findChild<QAbstractItemView*>("listView");
        if (auto* details = dialog.findChild<QAbstractItemView*>("treeView"); !list->isVisible())
            details->setFocus();
        else
            list->setFocus();
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex index = list->model()->index(row, 0, root);
            // Matches the shown name against the file's name alone. ClearAndSelect with Rows
            // replaces any earlier selection, as a plain click does.
            if (index.data().toString() == name) {
                list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
                return;
            }
        }
        // ADD_FAILURE does not stop the test, so the checks after a missing name still run.
        ADD_FAILURE() << "not listed: " << file;
    }

    QTemporaryDir dir;
};

// Three selections in a row must start a single preview, for c. At 600 pixels, c is wider than a
// and b, so the info width tells which file was previewed.
TEST_F(OpenDialog, QuickSelectionsStartOnePreviewOfTheLast) {
    const std::string a = picture("a.bmp", 30, 20), b = picture("b.bmp", 40, 20),
                      c = picture("c.bmp", 600, 200);
    // The text file is listed too, so it also counts in showOn's wait.
    QFile notes(dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("hello");
    notes.close();
    TPGOpenDialog dialog;
    showOn(dialog);
    Counter updated(dialog);
    for (const std::string& file : {a, b, c})
        choose(dialog, file);
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }));
    waitFor([] { return false; }, 400); // nothing more may start
    EXPECT_EQ(dialog.PreviewsStarted(), 1);
    EXPECT_EQ(updated.count(), 1);
    ASSERT_TRUE(dialog.InfoValid());
    EXPECT_EQ(dialog.Info().width, 600);
    ASSERT_NE(dialog.PreviewGraphic(), nullptr);
    // The box less 4 pixels each way is the space the preview is fitted into, so the graphic must
    // have the size PreviewFitSize gives for 600 x 200.
    const QSize box = control<QWidget>(dialog, "PreviewBox")->size() - QSize(4, 4);
    EXPECT_EQ(QSize(dialog.PreviewGraphic()->GetWidth(), dialog.PreviewGraphic()->GetHeight()),
              PreviewFitSize(QSize(600, 200), box));

    // A file no reader knows: no information and no preview.
    choose(dialog, dir.filePath("notes.txt").toStdString());
    ASSERT_TRUE(waitFor([&] { return updated.count() > 1; }));
    EXPECT_FALSE(dialog.InfoValid());
    EXPECT_EQ(dialog.PreviewGraphic(), nullptr);
    // The text file brings an update but starts no preview, so the count stays at the one from c.
    EXPECT_EQ(dialog.PreviewsStarted(), 1);
}

// An animated GIF plays in the preview box: its frames follow each other on screen.
TEST_F(OpenDialog, AnimatedGifPlaysInThePreview) {
    const std::string file = dir.filePath("spin.gif").toStdString();
    // Pillow writes a looping GIF of a red and a blue 40 x 30 frame, 60 ms each. The path goes in
    // single quotes as the script's first argument.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "f = [Image.new('RGB', (40, 30), c) for c in ('red', 'blue')]; "
                           "f[0].save(sys.argv[1], save_all=True, append_images=f[1:], "
                           "duration=60, loop=0)\" '" +
                           file + "'")
                              .c_str()),
              0)
        << "Pillow is needed to make the animation";
    const std::string still = picture("still.bmp", 20, 20);
    TPGOpenDialog dialog;
    showOn(dialog);
    Counter updated(dialog);
    choose(dialog, file);
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }));
    ASSERT_NE(dialog.PreviewAnimation(), nullptr);
    auto* box = control<QWidget>(dialog, "PreviewBox");
    bool red = false, blue = false;
    // Grabs the box's centre again and again until each frame's colour has been seen. Each channel
    // must pass 200 while the other stays under 50. The result is checked just after.
    waitFor([&] {
        const QColor c = box->grab().toImage().pixelColor(box->rect().center());
        red |= c.red() > 200 && c.blue() < 50;
        blue |= c.blue() > 200 && c.red() < 50;
        return red && blue;
    });
    EXPECT_TRUE(red && blue) << "both frames shown";

    // Another file stops the animation.
    choose(dialog, still);
    ASSERT_TRUE(waitFor([&] { return updated.count() > 1; }));
    EXPECT_EQ(dialog.PreviewAnimation(), nullptr);
}

// A new selection while a long GIF loads waits neither for the load nor for its end: the loader
// stops by itself between frames, and what it might still post is dropped.
TEST_F(OpenDialog, ANewSelectionDoesNotWaitForTheLoadInFlight) {
    const std::string file = dir.filePath("long.gif").toStdString();
    // Sixty 800 x 800 frames of a grey gradient, each shifted 9 levels further, make a load long
    // enough to time.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "g = Image.linear_gradient('L').resize((800, 800)); "
                           "f = [g.point(lambda v, i=i: (v + 9 * i) % 256) for i in range(60)]; "
                           "f[0].save(sys.argv[1], save_all=True, append_images=f[1:], "
                           "duration=50, loop=0)\" '" +
                           file + "'")
                              .c_str()),
              0)
        << "Pillow is needed to make the animation";
    QElapsedTimer clock;
    clock.start();
    // A whole load on this thread gives the reference time that the switch is measured against.
    gif::TGIFGraphic whole;
    whole.LoadFromFile(file);
    const qint64 loadMs = clock.elapsed();
    // Written before showOn so that the list holds it.
    const std::string still = picture("still.bmp", 20, 20);

    TPGOpenDialog dialog;
    showOn(dialog);
    Counter updated(dialog);
    choose(dialog, file);
    // Waits until the GIF's preview has begun, so that the next selection arrives while it loads.
    ASSERT_TRUE(waitFor([&] { return dialog.PreviewsStarted() > 0; }));
    clock.restart();
    choose(dialog, still);
    const qint64 switchMs = clock.elapsed();
    // Selecting must return in under half the reference load time, so it cannot have waited for
    // the GIF load to end.
    EXPECT_LT(switchMs, loadMs / 2) << "the selection waited for the load (" << loadMs << " ms)";
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }));
    EXPECT_EQ(updated.count(), 1);
    // The single update is the still picture's, 20 pixels wide, and no animation is left running.
    EXPECT_EQ(dialog.PreviewAnimation(), nullptr);
    ASSERT_NE(dialog.PreviewGraphic(), nullptr);
    EXPECT_EQ(dialog.Info().width, 20);
}

TEST_F(OpenDialog, ClosingWithAPreviewInFlightIsClean) {
    // A 3000 x 2000 picture makes the preview slow enough to still be running when the dialog is
    // destroyed.
    const std::string big = picture("big.bmp", 3000, 2000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto dialog = std::make_unique<TPGOpenDialog>();
        showOn(*dialog);
        choose(*dialog, big);
        ASSERT_TRUE(waitFor([&] { return dialog->PreviewsStarted() > 0; }));
        if (round == 0) {
            EXPECT_TRUE(dialog->PreviewInFlight());
        }
        // Sometimes still loading, sometimes just posted: either way nothing may be left behind.
        waitFor([] { return false; }, round * 40);
        dialog.reset();
        // Events posted after the dialog is gone are delivered here. No check follows, so the test
        // fails only if the run itself breaks.
        waitFor([] { return false; }, 100);
    }
}

TEST_F(OpenDialog, ExecuteOffersTheReadersAndReturnsTheChoice) {
    const std::string a = picture("a.bmp", 10, 10);
    TPGOpenDialog dialog;
    dialog.setDirectory(dir.path());
    // Counting from 1, index 1 is the combined Image files filter at the front, so 2 selects the
    // BMP reader, as the checks below expect.
    dialog.FilterIndex = 2; // the first reader listed
    // The callback acts for the user while Execute shows the dialog: it checks the filters, types
    // a name and accepts.
    qttest::whenModal(&dialog, [&](QDialog& d) {
        auto& open = static_cast<TPGOpenDialog&>(d);
        EXPECT_TRUE(open.nameFilters().front().startsWith("Image files (*.bmp *.dib "));
        EXPECT_EQ(open.nameFilters().back(), "All files (*)");
        EXPECT_EQ(open.selectedNameFilter(), "BMP - Bitmap (*.bmp)");
        control<QLineEdit>(open, "fileNameEdit")->setText("a.bmp");
        QMetaObject::invokeMethod(&open, "accept");
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, a);
    // After accepting, FileName holds the full path in the folder, and the chosen filter index is
    // still 2.
    EXPECT_EQ(dialog.FilterIndex, 2);
    EXPECT_EQ(dialog.FilterExtension(dialog.FilterIndex), "bmp");

    // Without the default filter the filter set on the dialog is used as it is.
    dialog.UseDefaultFilter = false;
    // Filter holds description and pattern pairs separated by bars. The expected list shows *.*
    // offered as *.
    dialog.Filter = "Bitmaps|*.bmp|Everything|*.*";
    dialog.FilterIndex = 1;
    qttest::whenModal(&dialog, [&](QDialog& d) {
        EXPECT_EQ(static_cast<TPGOpenDialog&>(d).nameFilters(),
                  (QStringList{"Bitmaps (*.bmp)", "Everything (*)"}));
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FilterCount(), 0);
}

TEST_F(OpenDialog, InformationPanelShowsItsLinesUnlessSwitchedOff) {
    const std::string a = picture("a.bmp", 64, 48);
    TPGOpenDialog dialog;
    showOn(dialog);
    Counter updated(dialog);
    choose(dialog, a);
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }));
    auto* panel = control<QWidget>(dialog, "InfoPanel");
    // True when any pixel differs from the top-left one, that is, when anything is drawn on the
    // panel's background.
    auto inked = [&] {
        const QImage shot = panel->grab().toImage();
        const QRgb background = shot.pixel(0, 0);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked());
    // The last line gives width x height x colour count and bit depth. 16.7M is 2^24, for the
    // 24-bit picture.
    EXPECT_EQ(InfoLines(dialog.Info()).back(), "64x48x16.7M 24 bit");
    dialog.ShowInfo = false;
    // No events run between the switch and this grab, so switching off must take effect at the
    // very next grab.
    EXPECT_FALSE(inked());
}

// The clock turns while a slow preview loads, in the line colour over the dial, and is not
// drawn with the switch off.
TEST_F(OpenDialog, ProgressClockShowsWhileAPreviewLoadsUnlessSwitchedOff) {
    const std::string big = picture("big.bmp", 3000, 2000);
    const std::string other = picture("other.bmp", 3000, 2000);
    TPGOpenDialog dialog;
    dialog.ProgressClockLineColor = QColor(255, 0, 255); // no pixel of the picture is magenta
    dialog.ProgressClockBkColor = QColor(0, 255, 0);
    showOn(dialog);
    auto* box = control<QWidget>(dialog, "PreviewBox");
    // The clock's colours at the box's centre, where the clock stands.
    const auto clock = [&] {
        const QImage shot = box->grab().toImage();
        const QPoint c = box->rect().center();
        bool line = false, dial = false;
        for (int y = c.y() - 8; y < c.y() + 8; ++y)
            for (int x = c.x() - 8; x < c.x() + 8; ++x) {
                line |= shot.pixelColor(x, y) == QColor(255, 0, 255);
                dial |= shot.pixelColor(x, y) == QColor(0, 255, 0);
            }
        return line && dial;
    };
    choose(dialog, big);
    ASSERT_TRUE(waitFor([&] { return dialog.PreviewsStarted() > 0; }));
    bool shown = false;
    // Events run in 5 ms slices, so the clock is sampled often while the load lasts. Once it
    // shows, switching it off must hide it at the next grab.
    while (dialog.PreviewInFlight() && !shown) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        shown = clock();
        if (shown) {
            dialog.ProgressClockVisible = false;
            EXPECT_FALSE(clock());
        }
    }
    EXPECT_TRUE(shown) << "the preview came without the clock";
    ASSERT_TRUE(waitFor([&] { return !dialog.PreviewInFlight(); }));

    // Off from the start: no clock at any time.
    choose(dialog, other);
    // ProgressClockVisible is still false from above, and other.bmp is a new file, so a second
    // preview starts.
    ASSERT_TRUE(waitFor([&] { return dialog.PreviewsStarted() > 1; }));
    bool seen = false;
    // Every sample taken during the whole load must miss the clock.
    while (dialog.PreviewInFlight()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        seen |= clock();
    }
    EXPECT_FALSE(seen);
}

TEST_F(OpenDialog, OptionsAlwaysKeepShareAware) {
    platform::ScriptedPrompts prompts;
    TPGOpenDialog dialog;
    dialog.Prompts = &prompts;
    EXPECT_EQ(dialog.Options(), TOpenOptions(ofHideReadOnly | ofShareAware));
    const char* complaint =
        "TPGOpenDialog.Options and TPGSaveDialog.Options must include ofShareAware!";
    // Any case whose set lacks ofShareAware complains and gets it added. Flags missing from the
    // set are dropped, ofHideReadOnly included. ofAllowMultiSelect switches the dialog to
    // ExistingFiles.
    const struct {
        TOpenOptions set;
        bool complains;
        TOpenOptions kept;
        QFileDialog::FileMode mode;
    } cases[] = {
        {ofAllowMultiSelect, true, ofAllowMultiSelect | ofShareAware, QFileDialog::ExistingFiles},
        {ofShareAware, false, ofShareAware, QFileDialog::ExistingFile},
        {{}, true, ofShareAware, QFileDialog::ExistingFile},
        {ofHideReadOnly | ofAllowMultiSelect | ofShareAware, false,
         ofHideReadOnly | ofAllowMultiSelect | ofShareAware, QFileDialog::ExistingFiles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.set));
        // Only the complaining cases queue the warning, and prompts.done() is then checked after
        // every setOptions.
        if (c.complains)
            prompts.expectMessage(platform::MsgKind::Warning, complaint);
        dialog.setOptions(c.set);
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(dialog.Options(), c.kept);
        EXPECT_EQ(dialog.fileMode(), c.mode);
    }
}

// Where the options allow several files, the preview shows the first and Execute gives all.
TEST_F(OpenDialog, AMultipleSelectionPreviewsItsFirstFile) {
    const std::string a = picture("a.bmp", 30, 20), b = picture("b.bmp", 50, 10);
    TPGOpenDialog dialog;
    dialog.setOptions(ofAllowMultiSelect | ofShareAware);
    showOn(dialog);
    // The list has the focus, as after a click, so that the name box follows the selection.
    dialog.activateWindow();
    ASSERT_TRUE(waitFor([&] { return dialog.isActiveWindow(); }));
    Counter updated(dialog);
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    // b, then a added: the current file is a, the first of the selection b.
    choose(dialog, b);
    const QModelIndex root = list->rootIndex();
    // Select adds a without clearing b and makes a current. So a is the current file while b stays
    // first in the selection.
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex index = list->model()->index(row, 0, root);
        if (index.data().toString() == "a.bmp")
            list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
    }
    auto* name = control<QLineEdit>(dialog, "fileNameEdit");
    // The name box lists the selection in order, each name in quotes.
    EXPECT_EQ(name->text(), "\"b.bmp\" \"a.bmp\"");
    // Also waits until nothing is in flight, so the preview checked is the finished one for b, 50
    // pixels wide.
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0 && !dialog.PreviewInFlight(); }));
    ASSERT_TRUE(dialog.InfoValid());
    EXPECT_EQ(dialog.Info().width, 50);
    ASSERT_NE(dialog.PreviewGraphic(), nullptr);
    EXPECT_EQ(dialog.PreviewGraphic()->GetWidth(), 50);
    dialog.hide();

    qttest::whenModal(&dialog, [&](QDialog& d) {
        list->clearSelection(); // typed names count when nothing is selected in the list
        control<QLineEdit>(d, "fileNameEdit")->setText("\"a.bmp\" \"b.bmp\"");
        QMetaObject::invokeMethod(&d, "accept");
    });
    ASSERT_TRUE(dialog.Execute());
    // FileName is the first typed name, and Files keeps the typed order, each a full path in the
    // folder.
    EXPECT_EQ(dialog.FileName, a);
    EXPECT_EQ(dialog.Files, (std::vector<std::string>{a, b}));
}

} // namespace
} // namespace imaging

namespace imaging {
namespace {

// With GALVORA_SCREENSHOT=file.png (and a real display) the dialog previewing
// GALVORA_SCREENSHOT_PHOTO is saved for a person to look at.
TEST_F(OpenDialog, Screenshot) {
    const QString out = qEnvironmentVariable("GALVORA_SCREENSHOT");
    const QString photo = qEnvironmentVariable("GALVORA_SCREENSHOT_PHOTO");
    if (out.isEmpty() || photo.isEmpty())
        GTEST_SKIP() << "no screenshot asked for";
    // The photo is copied in before showOn, so the list holds it along with the drawing.
    ASSERT_TRUE(QFile::copy(photo, dir.filePath(QFileInfo(photo).fileName())));
    picture("drawing.bmp", 200, 120);
    TPGOpenDialog dialog;
    dialog.resize(900, 520);
    dialog.setNameFilters({"Image files (*.bmp *.jpg *.png *.tif)"});
    showOn(dialog);
    Counter updated(dialog);
    choose(dialog, dir.filePath(QFileInfo(photo).fileName()).toStdString());
    ASSERT_TRUE(waitFor([&] { return updated.count() > 0; }));
    // A further 300 ms lets the preview be painted before the dialog is grabbed.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(dialog.grab().save(out));
}

} // namespace
} // namespace imaging
