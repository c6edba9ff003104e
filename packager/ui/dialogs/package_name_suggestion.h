#pragma once
// The output name the patch and merge dialogs suggest from the first input package.
#include <QString>
#include <QStringList>

namespace zpk::ui {

// `first` with `tag` ("_patch", "_merge") put in front of its ".zpk" extension (any case, last
// component only), or with tag + ".zpk" appended when it has none. A suggestion never names
// one of `inputs`: while it would, a number goes after the tag ("a_patch2.zpk", ...).
QString SuggestPackageName(const QString& first, const QString& tag, const QStringList& inputs);

}  // namespace zpk::ui
