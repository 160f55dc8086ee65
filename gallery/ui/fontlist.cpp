/*
 * Fills the combo box with the installed font family names, sorted without regard to case,
 * replacing whatever it listed before.
 */
#include "gallery/ui/fontlist.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QStringList>

namespace gallery {

void GetFontNames(QComboBox* list) {
    QStringList families = QFontDatabase::families();
    families.sort(Qt::CaseInsensitive);
    list->clear();
    list->addItems(families);
}

} // namespace gallery
