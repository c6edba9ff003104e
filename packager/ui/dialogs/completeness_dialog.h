#pragma once
// CPackagerInfoDialog: "Completeness", one bar over the open package's pieces, green where every
// piece a column covers is complete, red where any is not. It reads the piece bitmap at every
// paint and changes nothing.
#include <QColor>
#include <QDialog>
#include <QRect>

namespace zpk::ui {

class CPackagerDoc;

class CPackagerInfoDialog : public QDialog {
  public:
    // The bar's place in the dialog, in pixels: 550 columns of one pixel.
    static constexpr QRect kBar{40, 49, 550, 30};
    static constexpr QRgb kGreen = 0xFF14BA35;  // 20, 186, 53
    static constexpr QRgb kRed = 0xFFFF0000;

    explicit CPackagerInfoDialog(CPackagerDoc* doc, QWidget* parent = nullptr);
    int paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CPackagerDoc* doc_;
    int paints_ = 0;  // paints that drew the bar
};

}  // namespace zpk::ui
