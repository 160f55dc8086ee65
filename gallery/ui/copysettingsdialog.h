#pragma once
// "Copy Settings": chooses a site and one of its rotations whose layout settings the site
// editor copies over the current rotation's.

#include "gallery/core/sitestore.h"
#include "platform/prompts.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QPushButton;

namespace gallery {

class TdlgCopySettings : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* NoRotation =
        "You have not selected a rotation to copy settings from!";

    // store outlives the dialog; rotationLines are the site editor's rotation list.
    TdlgCopySettings(SiteStore& store, std::vector<std::string> rotationLines,
                     platform::Prompts& prompts, QWidget* parent = nullptr);

    // After OK: the chosen site's key and the chosen rotation's index (0 for the first).
    std::string siteKey() const;
    int rotation() const;

public slots:
    void FormShow();
    void cmbsitesChange();
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillRotations(const std::vector<std::string>& lines);

    SiteStore& store_;
    std::vector<std::string> editorLines_;
    platform::Prompts& prompts_;
    QComboBox* cmbsites_;
    QListWidget* lbxrotation_;
    QPushButton* btnOK_;
};

} // namespace gallery
