// The true-colour tool bar.
#include "true_color_tool_bar.h"

#include <QAction>

#include "shell_images.h"

namespace zpk::ui {

// Cuts picture strips into button images and hands them to the actions already on the bar.
// LoadTrueColorToolBar fills the image lists, then ApplyImages pairs them with the actions by
// position, so it must run after the actions are added; later ones get no icon until the next
// load.
CTrueColorToolBar::CTrueColorToolBar(const QString& title, QWidget* parent)
    : QToolBar(title, parent) {}

bool CTrueColorToolBar::SetTrueColorImageList(const char* bitmap, int button_width,
                                              std::vector<QPixmap>* images) {
    const QPixmap strip = LoadImageResource(bitmap);
    if (strip.isNull() || button_width <= 0) return false;
    *images = SplitStrip(strip, button_width);
    return !images->empty();
}

bool CTrueColorToolBar::LoadTrueColorToolBar(int button_width, const char* normal, const char* hot,
                                             const char* disabled) {
    button_width_ = button_width;
    // A failure here returns before ApplyImages, so the actions keep their present icons.
    if (!SetTrueColorImageList(normal, button_width, &normal_) ||
        !SetTrueColorImageList(hot, button_width, &hot_)) {
        return false;
    }
    bool ok = true;
    // A disabled strip that fails still lets the normal and hot images be applied, though the
    // answer is false.
    if (disabled != nullptr) ok = SetTrueColorImageList(disabled, button_width, &disabled_);
    setIconSize(QSize(button_width, normal_.front().height()));
    ApplyImages();
    return ok;
}

void CTrueColorToolBar::ApplyImages() {
    size_t image = 0;
    for (QAction* action : actions()) {
        // Skipped without using up an image: button, separator, button take images 0 and 1.
        if (action->isSeparator()) continue;
        if (image >= normal_.size()) break;
        QIcon icon;
        icon.addPixmap(normal_[image], QIcon::Normal);
        if (image < hot_.size()) icon.addPixmap(hot_[image], QIcon::Active);
        if (image < disabled_.size()) icon.addPixmap(disabled_[image], QIcon::Disabled);
        action->setIcon(icon);
        // The pictures belong to the tool bar; menus stay as they were.
        action->setIconVisibleInMenu(false);
        ++image;
    }
}

}  // namespace zpk::ui
