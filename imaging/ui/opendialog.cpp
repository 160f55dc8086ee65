/*
 * Extends Qt's own file dialog with a side column holding a preview box and an info panel for the
 * file being selected. Each selection change clears what is shown and restarts a debounced
 * single-shot timer. When the timer fires, startPreview reads the file's info on the dialog's
 * thread and starts a worker thread that loads the picture. Workers report progress and results
 * through queued calls tagged with generation_, and stopPreview bumps that counter so anything an
 * older worker posts is dropped. Workers are kept in workers_, reaped once their finished flag is
 * set, and all joined in the destructor.
 */
#include "imaging/ui/opendialog.h"

#include "imaging/canvas.h"
#include "imaging/graphic.h"
#include "platform/prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace imaging {

namespace {

// The file as a picture of a registered graphic class (a GIF), read once; null for other
// files and for what does not load as one. The load stops once terminated is set.
std::shared_ptr<TGraphic> loadGraphic(const std::string& file,
                                      const std::atomic<bool>& terminated) {
    try {
        return LoadGraphic(file, [&terminated] { return terminated.load(); });
    } catch (const std::exception&) {
        // Not of its format after all, or a damaged one: the readers say what they can.
        return nullptr;
    }
}

// A panel that the dialog paints.
class Panel : public QWidget {
public:
    // paint is a const member of the dialog, called with the panel's whole rectangle on every
    // repaint. The dialog is also the parent, so the panel is destroyed with it.
    Panel(const char* name, void (TPGOpenDialog::*paint)(QPainter&, QRect) const,
          TPGOpenDialog* dialog)
        : QWidget(dialog), dialog_(dialog), paint_(paint) {
        setObjectName(name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        (dialog_->*paint_)(painter, rect());
    }

private:
    TPGOpenDialog* dialog_;
    void (TPGOpenDialog::*paint_)(QPainter&, QRect) const;
};

// Dialog units of the dialog's font to pixels.
QSize dialogUnits(const QWidget& widget, int x, int y) {
    const QFontMetrics fm(widget.font());
    // The average letter width, rounded to the nearest pixel by adding 26 before dividing by 52.
    // If the letters measure 312 pixels, baseX is 6 and 92 horizontal units give 92*6/4 = 138
    // pixels; with a 16-pixel font height, 85 vertical units give 170.
    const int baseX =
        (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 26) / 52;
    const int baseY = fm.height();
    return QSize(x * baseX / 4, y * baseY / 8);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TPGOpenDialog::TPGOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName("PGOpenDialog");
    // Our own panel needs Qt's dialog, which also matches extensions in any letter case.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    ProgressClockBkColor = palette().color(QPalette::Button);
    ProgressClockLineColor = palette().color(QPalette::Dark);
    Filter = BuildFilter();

    previewBox_ = new Panel("PreviewBox", &TPGOpenDialog::paintPreviewBox, this);
    previewBox_->setFixedSize(dialogUnits(*this, 92, 85));
    infoPanel_ = new Panel("InfoPanel", &TPGOpenDialog::paintInfoPanel, this);
    infoPanel_->setFixedSize(dialogUnits(*this, 92, 33));
    auto* side = new QWidget(this);
    side->setObjectName("PreviewPanel");
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(dialogUnits(*this, 0, 20).height());
    column->addWidget(previewBox_);
    column->addSpacing(dialogUnits(*this, 0, 5).height());
    column->addWidget(infoPanel_);
    column->addStretch();
    // Qt's own dialog lays out on a grid, so the side column takes a new column on the right that
    // spans every row. Without a grid layout the column is not added.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(side, 0, grid->columnCount(), grid->rowCount(), 1);

    // Single-shot: PreviewTimerTimer rearms the timer itself while the debounce still asks to
    // wait.
    PreviewTimer.setSingleShot(true);
    connect(&PreviewTimer, &QTimer::timeout, this, &TPGOpenDialog::PreviewTimerTimer);
    // The selection shows in the file name box, also when it was made by selectFile.
    connect(this, &QFileDialog::currentChanged, this, &TPGOpenDialog::FileSelChange);
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
        connect(edit, &QLineEdit::textChanged, this, &TPGOpenDialog::FileSelChange);
}

TPGOpenDialog::~TPGOpenDialog() {
    PreviewTimer.stop();
    stopPreview();
    // The loaders post to this dialog: none may outlive it. Told to stop, they end soon.
    for (Worker& worker : workers_)
        worker.thread.join();
}

bool TPGOpenDialog::Execute() {
    // Old info must not show while the dialog opens, and UseDefaultFilter rebuilds the filter on
    // each run.
    infoValid_ = false;
    if (UseDefaultFilter)
        Filter = BuildFilter();
    QStringList filters;
    for (const std::string& f : NameFilters(Filter))
        filters << q(f);
    setNameFilters(filters);
    // FilterIndex counts from 1; a value out of range leaves Qt's default filter selected.
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        selectNameFilter(filters[FilterIndex - 1]);
    const bool chosen = exec() == QDialog::Accepted && !selectedFiles().isEmpty();
    PreviewTimer.stop();
    // Any preview work ends with the dialog's run, whether a file was chosen or not.
    stopPreview();
    preview_.reset();
    if (chosen) {
        Files.clear();
        for (const QString& file : selectedFiles())
            Files.push_back(file.toStdString());
        FileName = Files.front();
        // indexOf gives -1 for a filter that is not in the list, which makes FilterIndex 0.
        FilterIndex = static_cast<int>(filters.indexOf(selectedNameFilter())) + 1;
    }
    return chosen;
}

void TPGOpenDialog::setOptions(TOpenOptions options) {
    // ofShareAware is required. Its absence is reported through Prompts when that is set,
    // otherwise in a message box, and the flag is added anyway.
    if (!options.testFlag(ofShareAware)) {
        const std::string text =
            "TPGOpenDialog.Options and TPGSaveDialog.Options must include ofShareAware!";
        if (Prompts)
            Prompts->warning(text);
        else
            QMessageBox::warning(this, windowTitle(), q(text));
        options |= ofShareAware;
    }
    options_ = options;
    // Multi-select lets the user pick several existing files; otherwise exactly one.
    setFileMode(options.testFlag(ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
}

void TPGOpenDialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    // The dialog is placed where DialogPosition says, from the screen's free area and the frame's
    // size, after Qt's own show handling.
    if (const QScreen* screen = this->screen())
        move(DialogPosition(screen->availableGeometry(), frameGeometry().size()));
}

void TPGOpenDialog::FileSelChange(const QString& path) {
    // The old preview and info are cleared at once, so they never stand for the new selection.
    // current_ changes only for absolute paths; other text from the name box leaves it as it was.
    PreviewTimer.stop();
    stopPreview();
    preview_.reset();
    infoValid_ = false;
    if (QFileInfo(path).isAbsolute())
        current_ = path.toStdString();
    previewBox_->update();
    infoPanel_->update();
    // The debounce records the change. The timer then waits for whatever time the debounce reports
    // left, or fires at once when it reports none.
    debounce_.selectionChanged(TPreviewDebounce::Clock::now());
    PreviewTimer.start(
        debounce_.remaining(TPreviewDebounce::Clock::now()).value_or(std::chrono::milliseconds(0)));
}

void TPGOpenDialog::PreviewTimerTimer() {
    // take answers whether a preview is due now. Otherwise the timer is rearmed for the time left;
    // if no time is left, no preview starts until the next change.
    if (debounce_.take(TPreviewDebounce::Clock::now()))
        startPreview();
    else if (const auto left = debounce_.remaining(TPreviewDebounce::Clock::now()))
        PreviewTimer.start(*left);
}

std::string TPGOpenDialog::selectedFile() const {
    // The file name box, of several names the first.
    if (const auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
        // FirstSelectedFile picks the first of several names in the box, and a relative name is
        // resolved against the shown directory and cleaned. An empty result falls back to
        // current_.
        const QString name = q(FirstSelectedFile(edit->text().toStdString()));
        if (!name.isEmpty())
            return QDir::cleanPath(directory().absoluteFilePath(name)).toStdString();
    }
    return current_;
}

void TPGOpenDialog::startPreview() {
    preview_.reset();
    stopPreview();
    const std::string file = selectedFile();
    // Info is read on the dialog's thread before any worker starts. If there is no file or the
    // read fails, previewUpdated is emitted with nothing to show and no worker starts.
    infoValid_ = !file.empty() && GetGraphicInfo(file, 0, info_);
    previewBox_->update();
    infoPanel_->update();
    if (!infoValid_) {
        emit previewUpdated();
        return;
    }
    TPreviewRequest request;
    request.fileName = file;
    // The box less its 2-pixel frame on each side, which is the area paintPreviewBox draws into.
    request.box = previewBox_->size() - QSize(4, 4);
    request.stretchMode = StretchMode;
    request.palette24 = Palette8BitSys24BitGraphic;
    request.palette8 = Palette8BitSys8BitGraphic;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        request.screenBits = screen->depth();
    // Finished workers are reaped before a new one is added, so workers_ stays short.
    joinFinishedWorkers();
    // Shared with the worker, so the flags outlive both the dialog's entry and the thread,
    // whichever ends first.
    auto terminated = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The worker's tag. stopPreview has just bumped generation_, so posts from earlier workers no
    // longer match. A percent of -1 shows no clock until the first progress report.
    const int generation = ++generation_;
    ++previewsStarted_;
    previewPending_ = true;
    clockStage_ = 1;
    clockPercent_ = -1;
    std::thread thread([this, request, generation, terminated, finished] {
        // Sets finished on every return from the thread body, so joinFinishedWorkers joins only
        // threads that are done.
        struct Finished {
            std::atomic<bool>& flag;
            ~Finished() { flag.store(true); }
        } markFinished{*finished};
        // Progress is posted to the dialog's thread with the generation, and previewProgress drops
        // it there if it is stale.
        auto progress = [this, generation](int stage, int percent) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, stage, percent] { previewProgress(generation, stage, percent); },
                Qt::QueuedConnection);
        };
        // An animated picture (a GIF) plays instead of a still; its first frame is made on the
        // dialog's thread, where it is drawn. A picture of one frame is read once for its still.
        std::shared_ptr<TGraphic> animation = loadGraphic(request.fileName, *terminated);
        std::unique_ptr<TPixelGraphic> loaded;
        if (animation && animation->GetFrameCount() < 2) {
            loaded = std::make_unique<TPixelGraphic>();
            animation->AssignTo(*loaded);
            animation.reset();
        }
        // No still is made here for an animation. CreatePreview gets the one-frame picture already
        // read, or null when the file did not load as a registered graphic.
        std::shared_ptr<TPixelGraphic> picture =
            animation ? nullptr : CreatePreview(request, *terminated, progress, std::move(loaded));
        // A stopped load posts nothing.
        if (*terminated)
            return;
        // Posted to the dialog's thread; dropped there when the selection moved on, and with
        // the dialog when it is gone.
        QMetaObject::invokeMethod(
            this,
            [this, generation, picture, animation] {
                previewFinished(generation, picture, animation);
            },
            Qt::QueuedConnection);
    });
    // The entry keeps the thread joinable until joinFinishedWorkers or the destructor joins it.
    workers_.push_back({std::move(thread), std::move(terminated), std::move(finished)});
}

// The dialog's thread never waits for a loader: a stopped one ends by itself, and what it
// may still post is dropped by its generation.
void TPGOpenDialog::stopPreview() {
    // Every worker is told to stop, not only the latest, and generation_ is bumped so their
    // pending posts are ignored. A clockPercent_ of -1 hides the clock.
    for (Worker& worker : workers_)
        worker.terminated->store(true);
    previewPending_ = false;
    animation_.reset();
    animationFrame_.reset();
    ++generation_;
    clockPercent_ = -1;
}

void TPGOpenDialog::previewFinished(int generation, std::shared_ptr<TPixelGraphic> picture,
                                    std::shared_ptr<TGraphic> animation) {
    // A result for an older selection is dropped; its worker is reaped later.
    if (generation != generation_)
        return;
    previewPending_ = false;
    // The posting worker may not have set finished yet, so it can stay in workers_ until a later
    // reap.
    joinFinishedWorkers();
    if (animation) {
        // The first frame as the still; the picture plays where it is drawn.
        picture = std::make_shared<TPixelGraphic>();
        animation->AssignFrameTo(0, *picture);
        // Each change of the animation repaints the box. The handler lives only as long as
        // animation_, which stopPreview resets.
        animation->OnChange = [this](void*) { previewBox_->update(); };
        animation_ = std::move(animation);
    }
    preview_ = std::move(picture);
    clockPercent_ = -1;
    previewBox_->update();
    emit previewUpdated();
}

void TPGOpenDialog::joinFinishedWorkers() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.finished->load())
            return false;
        worker.thread.join();
        return true;
    });
}

void TPGOpenDialog::previewProgress(int generation, int stage, int percent) {
    if (generation != generation_)
        return;
    clockStage_ = stage;
    clockPercent_ = percent;
    previewBox_->update();
}

// Inside a 2-pixel sunken frame, draws the playing animation if there is one, otherwise the still
// preview, otherwise the progress clock.
void TPGOpenDialog::paintPreviewBox(QPainter& painter, QRect rect) const {
    const QPalette& pal = palette();
    // A sunken frame.
    painter.fillRect(rect, pal.color(QPalette::Button));
    const QRect r = rect.adjusted(0, 0, -1, -1);
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(Qt::black);
    painter.drawLine(r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1));
    painter.drawLine(r.topLeft() + QPoint(1, 1), r.bottomLeft() + QPoint(1, -1));
    painter.setPen(Qt::white);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    painter.setPen(pal.color(QPalette::Button));
    painter.drawLine(r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1));
    painter.drawLine(r.topRight() + QPoint(-1, 1), r.bottomRight() + QPoint(-1, -1));

    const QRect area = rect.adjusted(2, 2, -2, -2);
    if (animation_) {
        const QRect place =
            PreviewPlacement(QSize(animation_->GetWidth(), animation_->GetHeight()), area);
        // The frame buffer is remade and filled with the button colour only when the placed size
        // changes; the animation draws into it on every paint.
        if (!animationFrame_ || animationFrame_->GetWidth() != place.width() ||
            animationFrame_->GetHeight() != place.height()) {
            animationFrame_ = std::make_unique<TPixelGraphic>();
            animationFrame_->SetSize(place.width(), place.height(), bc24);
            // Transparent pixels show the box behind them.
            const QColor back = palette().color(QPalette::Button);
            animationFrame_->GetCanvas().Brush.color = rgb(back.red(), back.green(), back.blue());
            animationFrame_->GetCanvas().FillRect(QRect(0, 0, place.width(), place.height()));
        }
        animation_->Draw(animationFrame_->GetCanvas(), QRect(0, 0, place.width(), place.height()));
        animationFrame_->Draw(painter, place);
        return;
    }
    if (preview_) {
        preview_->Draw(painter,
                       PreviewPlacement(QSize(preview_->GetWidth(), preview_->GetHeight()), area));
        return;
    }
    // The clock shows only after a progress report has set a percent; -1 hides it.
    if (!ProgressClockVisible || clockPercent_ < 0)
        return;
    // The progress clock: 15 x 15, its corner 8 pixels left of and above the centre.
    QImage clock(15, 15, QImage::Format_RGB32);
    clock.fill(pal.color(QPalette::Button));
    {
        QPainter c(&clock);
        c.setPen(ProgressClockLineColor);
        c.setBrush(ProgressClockBkColor);
        c.drawEllipse(0, 0, 14, 14);
        // The hands come from the stage and the percent, and both start at the centre (7, 7).
        const TClockHands hands = ProgressClockHands(clockStage_, clockPercent_);
        c.drawLine(QPoint(7, 7), hands.minute);
        c.drawLine(QPoint(7, 7), hands.hour);
    }
    painter.drawImage(rect.center() - QPoint(8, 8), clock);
}

void TPGOpenDialog::paintInfoPanel(QPainter& painter, QRect rect) const {
    painter.fillRect(rect, palette().color(QPalette::Button));
    if (!ShowInfo || !infoValid_)
        return;
    // Lines are spread evenly over the panel's height: with a height of 54 and 3 lines, each
    // line's top is 18 pixels below the last, and the text baseline sits one ascent below that
    // top.
    const std::vector<std::string> lines = InfoLines(info_);
    const int n = static_cast<int>(lines.size());
    painter.setPen(palette().color(QPalette::ButtonText));
    const int ascent = painter.fontMetrics().ascent();
    for (int i = 0; i < n; ++i)
        painter.drawText(2, i * rect.height() / n + ascent, q(lines[static_cast<std::size_t>(i)]));
}

} // namespace imaging
