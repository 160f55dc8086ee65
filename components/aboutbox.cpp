/*
 * Builds a fixed-size About dialog from a TAboutInfo. The dialog shows an icon, the product name
 * in large bold type, the version, optional comments, email and web lines, and a centred Close
 * button. The info is moved into the dialog and kept, because the two click slots read its URLs
 * and its openUrl callback later. An email or web line becomes a link only when it has a URL, and
 * it is hidden when its text is empty. A running row counter places the optional lines, so a
 * missing one leaves no gap in the grid.
 */
#include "components/aboutbox.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace components {
namespace {

// Creates a label owned by parent and gives it an object name, so it can be found by that name.
QLabel* label(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QLabel* link(const char* name, const QString& text, QWidget* parent) {
    // The text is HTML-escaped before it is wrapped in an anchor, so characters such as & or <
    // show literally. The href is only "#"; the real address is read from info_ when the link is
    // clicked.
    QLabel* l = label(name, "<a href=\"#\">" + text.toHtmlEscaped() + "</a>", parent);
    l->setTextFormat(Qt::RichText);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

TAboutBox::TAboutBox(TAboutInfo info, QWidget* parent) : QDialog(parent), info_(std::move(info)) {
    setObjectName("AboutBox");
    setWindowTitle(info_.caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::StyledPanel);

    QLabel* icon = label("ProgramIcon", QString(), panel);
    // The icon falls back in order: the one in info, then the application's window icon, then the
    // style's desktop icon. It is always drawn at 48×48.
    QIcon programIcon = info_.icon;
    if (programIcon.isNull())
        programIcon = QApplication::windowIcon().isNull()
                          ? style()->standardIcon(QStyle::SP_DesktopIcon)
                          : QApplication::windowIcon();
    icon->setPixmap(programIcon.pixmap(48, 48));

    QLabel* product = label("ProductName", info_.product, panel);
    QFont bold = product->font();
    bold.setBold(true);
    // Scales the label's own font size, so a 9 pt font becomes 12.6 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    product->setFont(bold);
    QLabel* version = label("Version", info_.version, panel);

    auto* grid = new QGridLayout(panel);
    // The icon spans rows 0 and 1, beside the product and version lines.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1);
    grid->addWidget(version, 1, 1);
    // Next free grid row. Each optional line that is shown takes one row and advances the counter.
    int row = 2;
    if (!info_.comments.isEmpty()) {
        QLabel* comments = label("Comments", info_.comments, panel);
        comments->setWordWrap(true);
        grid->addWidget(comments, row++, 1);
    }
    // A text without an address is shown plain; nothing points nowhere.
    const auto linkOrText = [&](const char* name, const QString& text, const std::string& url) {
        // The label is returned even when it is hidden, so the connect calls below always get a
        // real object.
        QLabel* l = url.empty() ? label(name, text, panel) : link(name, text, panel);
        if (!text.isEmpty())
            grid->addWidget(l, row++, 1);
        else
            l->hide();
        return l;
    };
    QLabel* email = linkOrText("lblemail", info_.emailText, info_.emailUrl);
    QLabel* web = linkOrText("lblwebsite", info_.webText, info_.webUrl);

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
    // Together with the fixed-size window hint above, this holds the dialog at its layout's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel->setMinimumWidth(info_.minimumWidth);

    // The signal's href argument is dropped; the slots use the URLs kept in info_.
    connect(email, &QLabel::linkActivated, this, &TAboutBox::lblemailClick);
    connect(web, &QLabel::linkActivated, this, &TAboutBox::lblwebsiteClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::lblemailClick() {
    // Does nothing when there is no callback or the URL is empty.
    if (info_.openUrl && !info_.emailUrl.empty())
        info_.openUrl(info_.emailUrl);
}

void TAboutBox::lblwebsiteClick() {
    if (info_.openUrl && !info_.webUrl.empty())
        info_.openUrl(info_.webUrl);
}

} // namespace components
