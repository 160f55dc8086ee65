/*
 * Builds the About dialog in code: a styled panel holding the program icon, name, version, a
 * description and two link labels in a grid, above a centred Close button. The name, version and
 * window title are filled in by FormShow on each non-spontaneous show, not in the constructor.
 * Clicking either link hands a fixed target to the openUrl callback, if one was given; the dialog
 * never opens anything itself.
 */
#include "gallery/ui/aboutbox.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

QLabel* label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QLabel* link(const char* name, const QString& text, QWidget* parent) {
    // The text is HTML-escaped and wrapped in an anchor to "#". The anchor's own target is
    // ignored, because the click handlers choose the URL.
    QLabel* l = label(name, "<a href=\"#\">" + text.toHtmlEscaped() + "</a>", parent);
    l->setTextFormat(Qt::RichText);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

TAboutBox::TAboutBox(OpenUrlFunction openUrl, QWidget* parent)
    : QDialog(parent), openUrl_(std::move(openUrl)) {
    setObjectName("AboutBox");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);

    QLabel* icon = label("ProgramIcon", QString(), panel);
    // Falls back to the style's desktop icon when the application sets no window icon.
    const QIcon programIcon = QApplication::windowIcon().isNull()
                                  ? style()->standardIcon(QStyle::SP_DesktopIcon)
                                  : QApplication::windowIcon();
    icon->setPixmap(programIcon.pixmap(48, 48));

    QLabel* product = label("ProductName", QString(), panel);
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    product->setFont(bold);
    QLabel* version = label("Version", QString(), panel);
    QLabel* comments =
        label("Comments", "Builds photo gallery web sites from folders of images.", panel);
    comments->setWordWrap(true);
    QLabel* email = link("lblemail", SalesAddress, panel);
    QLabel* web = link("lblwebsite", "Quillon Software", panel);

    auto* grid = new QGridLayout(panel);
    // The icon spans the name and version rows.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1);
    grid->addWidget(version, 1, 1);
    grid->addWidget(comments, 2, 1);
    grid->addWidget(email, 3, 1);
    grid->addWidget(web, 4, 1);

    auto* close = new QPushButton("&Close", this);
    close->setObjectName("OKButton");
    close->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel->setMinimumWidth(300);

    connect(email, &QLabel::linkActivated, this, &TAboutBox::lblemailClick);
    connect(web, &QLabel::linkActivated, this, &TAboutBox::lblwebsiteClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // only shows the program asks for refill the texts.
    if (!event->spontaneous())
        FormShow();
}

void TAboutBox::FormShow() {
    setWindowTitle("About Galvora Pro");
    // These lookups use the object names given in the constructor; renaming a label there breaks
    // them.
    findChild<QLabel*>("ProductName")->setText("Galvora Pro");
    findChild<QLabel*>("Version")->setText("Version 1.0");
}

void TAboutBox::lblemailClick() {
    // Without a callback the link does nothing.
    if (openUrl_)
        openUrl_(std::string("mailto:") + SalesAddress);
}

void TAboutBox::lblwebsiteClick() {
    if (openUrl_)
        openUrl_(WebSite);
}

} // namespace gallery
