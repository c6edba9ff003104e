// The shared image list and the file type lookup.
#include "shell_images.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <map>
#include <memory>

#include "ui_strings.h"

// Outside any namespace, as Qt requires: the resources live in a static library, whose
// initialiser the linker would drop unless something refers to it.
static void InitWindowResources() { Q_INIT_RESOURCE(packager_ui); }

namespace zpk::ui {

namespace {

struct TypeInfo {
    QString name;
    int index = -1;
};

struct Caches {
    std::unique_ptr<CShellImageList> list;
    std::map<QString, TypeInfo> types;
};

Caches& GetCaches() {
    static Caches caches;
    return caches;
}

// The icons are pixmaps, which must go before the application does.
void DropCaches() {
    Caches& caches = GetCaches();
    caches.list.reset();
    caches.types.clear();
}

}  // namespace

QPixmap LoadImageResource(const char* name) {
    static const bool ready = [] {
        InitWindowResources();
        return true;
    }();
    (void)ready;
    return QPixmap(QString::fromLatin1(name));
}

std::vector<QPixmap> SplitStrip(const QPixmap& strip, int width) {
    std::vector<QPixmap> images;
    if (width <= 0) return images;
    for (int x = 0; x + width <= strip.width(); x += width) {
        images.push_back(strip.copy(x, 0, width, strip.height()));
    }
    return images;
}

QIcon CShellImageList::Icon(int index) const {
    if (index < 0 || index >= Count()) return {};
    return icons_[static_cast<size_t>(index)];
}

int CShellImageList::Add(const QIcon& icon) {
    if (icon.isNull()) return -1;
    icons_.push_back(icon);
    return Count() - 1;
}

CShellImageList& GetImageList() {
    Caches& caches = GetCaches();
    if (caches.list == nullptr) {
        caches.list = std::make_unique<CShellImageList>();
        if (QCoreApplication::instance() != nullptr) qAddPostRoutine(DropCaches);
        const std::vector<QPixmap> strip = SplitStrip(LoadImageResource(kTreeImages), 16);
        for (const QPixmap& image : strip) caches.list->icons_.push_back(QIcon(image));
        // A missing strip still leaves the four fixed positions in place.
        caches.list->icons_.resize(4);
    }
    return *caches.list;
}

void GetFileTypeInfo(const QString& path, QString* type_name, int* icon_index) {
    *type_name = LoadString(529);
    const QString base = path.section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return;
    // The shell answers the same for any case of an extension.
    const QString extension = base.mid(dot).toLower();
    CShellImageList& list = GetImageList();
    std::map<QString, TypeInfo>& types = GetCaches().types;
    auto it = types.find(extension);
    if (it == types.end()) {
        static const QMimeDatabase mime;
        const QMimeType type =
            mime.mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
        TypeInfo info;
        info.name = type.isDefault() ? LoadString(529) : type.comment();
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
        if (icon.isNull()) {
            icon = QFileIconProvider().icon(QFileIconProvider::File);
        }
        info.index = list.Add(icon);
        it = types.emplace(extension, info).first;
    }
    *type_name = it->second.name;
    *icon_index = it->second.index;
}

void GetFileTypeInfo(const QString& path, QString* type_name, QIcon* icon) {
    constexpr int kUnset = -2;
    int index = kUnset;
    GetFileTypeInfo(path, type_name, &index);
    if (index != kUnset) *icon = GetImageList().Icon(index);
}

}  // namespace zpk::ui
