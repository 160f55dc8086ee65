/*
 * Builds the about dialog: an icon, the product name, the version and two clickable labels in a
 * framed grid, with a centred close button below and a size set by the layout. Clicking a label
 * calls the openUrl callback given to the constructor, with a mailto address or the web address;
 * when no callback was given the click does nothing.
 */
#include "rotator/ui/aboutbox.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace rotator {
namespace {

// The object name lets each widget be found by name.
QLabel* label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QLabel* link(const char* name, const QString& text, QWidget* parent) {
    // The text is escaped before it is wrapped in the anchor; the "#" target is never used, since
    // the connected slot chooses the address.
    QLabel* l = label(name, "<a href=\"#\">" + text.toHtmlEscaped() + "</a>", parent);
    l->setTextFormat(Qt::RichText);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

TAboutBox::TAboutBox(std::function<void(const std::string&)> openUrl, QWidget* parent)
    : QDialog(parent), openUrl_(std::move(openUrl)) {
    setObjectName("AboutBox");
    setWindowTitle("About Turnvale");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);

    QLabel* icon = label("ProgramIcon", QString(), panel);
    // Falls back to a standard style icon when the application has none, so the icon's place is
    // never empty.
    const QIcon programIcon = QApplication::windowIcon().isNull()
                                  ? style()->standardIcon(QStyle::SP_DesktopIcon)
                                  : QApplication::windowIcon();
    icon->setPixmap(programIcon.pixmap(48, 48));

    QLabel* product = label("ProductName", "Turnvale", panel);
    QFont bold = product->font();
    bold.setBold(true);
    // Bold at 1.4 times the label's default point size.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    product->setFont(bold);
    QLabel* version = label("Version", QString("Version ") + kVersionText, panel);
    QLabel* email = link("lblemail", SalesAddress, panel);
    QLabel* web = link("lblwebsite", "Quillon Software", panel);

    auto* grid = new QGridLayout(panel);
    // The icon spans rows 0 and 1 of column 0, so the text lines share column 1.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1);
    grid->addWidget(version, 1, 1);
    grid->addWidget(email, 2, 1);
    grid->addWidget(web, 3, 1);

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
    // With SetFixedSize the dialog takes its size hint and cannot be resized; the panel's minimum
    // width sets a lower bound on that hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel->setMinimumWidth(260);

    connect(email, &QLabel::linkActivated, this, &TAboutBox::lblemailClick);
    connect(web, &QLabel::linkActivated, this, &TAboutBox::lblwebsiteClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::lblemailClick() {
    // The same sales address as the label, prefixed with the mailto scheme.
    if (openUrl_)
        openUrl_(std::string("mailto:") + SalesAddress);
}

void TAboutBox::lblwebsiteClick() {
    if (openUrl_)
        openUrl_(WebSite);
}

} // namespace rotator
