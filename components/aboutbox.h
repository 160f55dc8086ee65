#pragma once
// The About box both programs show: icon, product name, version, an optional comment and two
// links to the maker. Each program passes in what differs.

#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>
#include <string>

namespace components {

// Opens a URL with the desktop.
using OpenUrlFunction = std::function<void(const std::string& url)>;

struct TAboutInfo {
    QString caption;
    QString product;
    QString version;
    QString comments; // empty: no comment line at all
    QString emailText;
    std::string emailUrl;
    QString webText;
    std::string webUrl;
    QIcon icon; // null: the program's window icon, else the style's desktop icon
    int minimumWidth = 300;
    OpenUrlFunction openUrl;
};

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(TAboutInfo info, QWidget* parent = nullptr);

public slots:
    void lblemailClick();
    void lblwebsiteClick();

private:
    TAboutInfo info_;
};

} // namespace components
