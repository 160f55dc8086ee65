#pragma once
// Small makers for the controls every window builds.

#include <QPushButton>
#include <QString>

#include <string_view>

namespace components {

inline QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A push button named after its control. In a dialog it takes Enter only when it is made the
// default.
inline QPushButton* button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// The same with a hint.
inline QPushButton* button(const char* name, const char* caption, const char* hint,
                           QWidget* parent) {
    QPushButton* b = button(name, caption, parent);
    b->setToolTip(QString::fromUtf8(hint));
    return b;
}

} // namespace components
