#pragma once
// "About Turnvale": product name, version and two links to the maker.

#include <QDialog>

#include <functional>
#include <string>

namespace rotator {

// The version line's text.
inline constexpr const char* kVersionText = "1.0";

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // Neutral stand-ins for the maker's addresses.
    static constexpr const char* SalesAddress = "sales@example.com";
    static constexpr const char* WebSite = "https://www.example.com/";

    // openUrl opens a link with the desktop.
    explicit TAboutBox(std::function<void(const std::string&)> openUrl, QWidget* parent = nullptr);

public slots:
    void lblemailClick();
    void lblwebsiteClick();

private:
    std::function<void(const std::string&)> openUrl_;
};

} // namespace rotator
