// The base of the property pages.
#include "dialogs/template_bar.h"

namespace zpk::ui {

CTemplateBar::CTemplateBar(int template_id, QWidget* parent)
    : QWidget(parent), template_id_(template_id) {
    setObjectName(QStringLiteral("bar_%1").arg(template_id));
}

bool CTemplateBar::OnInitDialog() {
    DoDataExchange(false);
    return true;
}

void CTemplateBar::DoDataExchange(bool save) { (void)save; }

}  // namespace zpk::ui
