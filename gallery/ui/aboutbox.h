#pragma once
// The About box: product name, version and two links to the maker.

#include <QDialog>

#include <functional>
#include <string>

namespace gallery {

// Opens a URL with the desktop.
using OpenUrlFunction = std::function<void(const std::string& url)>;

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // Neutral stand-ins for the maker's addresses.
    static constexpr const char* SalesAddress = "sales@example.com";
    static constexpr const char* WebSite = "https://www.example.com/";

    explicit TAboutBox(OpenUrlFunction openUrl, QWidget* parent = nullptr);

public slots:
    void FormShow();
    void lblemailClick();
    void lblwebsiteClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    OpenUrlFunction openUrl_;
};

} // namespace gallery
