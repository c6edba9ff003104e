#pragma once
// CTrueColorToolBar: the main window's tool bar with large full-colour buttons. Its pictures
// come from strips of equal-width images (normal, hot and disabled), one image per button in
// button order, separators skipped.
#include <QIcon>
#include <QPixmap>
#include <QToolBar>
#include <vector>

namespace zpk::ui {

class CTrueColorToolBar : public QToolBar {
  public:
    explicit CTrueColorToolBar(const QString& title, QWidget* parent = nullptr);

    // Normal and hot strips must load; the disabled one is used when `disabled` is given.
    // Answers whether all that was asked for was set.
    bool LoadTrueColorToolBar(int button_width, const char* normal, const char* hot,
                              const char* disabled);
    // The button images of one strip: every `button_width` pixels one image.
    static bool SetTrueColorImageList(const char* bitmap, int button_width,
                                      std::vector<QPixmap>* images);

  private:
    void ApplyImages();

    int button_width_ = 0;
    std::vector<QPixmap> normal_;
    std::vector<QPixmap> hot_;
    std::vector<QPixmap> disabled_;
};

}  // namespace zpk::ui
