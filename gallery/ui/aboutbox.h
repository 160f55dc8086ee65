#pragma once
// Galvora's About box: the shared one, filled with Galvora's texts.

#include "components/aboutbox.h"

#include <utility>

namespace gallery {

using OpenUrlFunction = components::OpenUrlFunction;

class TAboutBox : public components::TAboutBox {
public:
    explicit TAboutBox(OpenUrlFunction openUrl, QWidget* parent = nullptr)
        : components::TAboutBox(info(std::move(openUrl)), parent) {}

private:
    static components::TAboutInfo info(OpenUrlFunction openUrl) {
        components::TAboutInfo i;
        i.caption = "About Galvora Pro";
        i.product = "Galvora Pro";
        i.version = "Version 1.0";
        i.comments = "Builds photo gallery web sites from folders of images.";
        // The maker has no address to give: its name only.
        i.webText = "Quillon Software";
        i.minimumWidth = 300;
        i.openUrl = std::move(openUrl);
        return i;
    }
};

} // namespace gallery
