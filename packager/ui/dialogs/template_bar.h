#pragma once
// CTemplateBar: a page made from a fixed set of controls whose values a derived bar exchanges
// with its members. Its start fills the controls from the members.
#include <QWidget>

namespace zpk::ui {

class CTemplateBar : public QWidget {
  public:
    // `template_id` names the page (object name "bar_<id>").
    CTemplateBar(int template_id, QWidget* parent);
    int TemplateId() const { return template_id_; }
    // The bar's start: the controls are filled from the members. Answers true.
    virtual bool OnInitDialog();

  protected:
    // `save`: controls to members; otherwise members to controls. The base has no controls.
    virtual void DoDataExchange(bool save);

  private:
    int template_id_;
};

}  // namespace zpk::ui
