/*
 * Builds an output name by putting a tag before the first input's four-character extension, then
 * counts up from 2 until the inputs hold no equal string.
 */
#include "package_name_suggestion.h"

#include "package_file_name.h"

namespace zpk::ui {

QString SuggestPackageName(const QString& first, const QString& tag, const QStringList& inputs) {
    const bool has_extension = IsPackageFileName(first);
    const QString stem = has_extension ? first.left(first.size() - 4) : first;
    const QString extension = has_extension ? first.right(4) : QStringLiteral(".zpk");
    QString name = stem + tag + extension;
    for (int number = 2; inputs.contains(name); ++number) {
        name = stem + tag + QString::number(number) + extension;
    }
    return name;
}

}  // namespace zpk::ui
