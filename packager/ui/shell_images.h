#pragma once
// The image list the tree and the list share, and the file type texts and icons by extension.
// Images 0 to 3 come from the tree strip (package root, folder, open folder, file); each file
// extension met adds its icon behind them once, so a row keeps only an index.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <vector>

namespace zpk::ui {

// Resource names of the window face's pictures.
inline constexpr char kToolBarImages[] = ":/zpk/images/toolbar.png";
inline constexpr char kToolBarDisabledImages[] = ":/zpk/images/toolbar-disabled.png";
inline constexpr char kTreeImages[] = ":/zpk/images/tree.png";
inline constexpr char kProgramIcon[] = ":/zpk/images/packager.png";

// Loads a picture of the window face's resources (empty when it is missing).
QPixmap LoadImageResource(const char* name);
// Cuts a strip into `width`-wide images, left to right (a narrower rest is dropped).
std::vector<QPixmap> SplitStrip(const QPixmap& strip, int width);

enum ShellImage { kImageRoot = 0, kImageFolder = 1, kImageFolderOpen = 2, kImageFile = 3 };

class CShellImageList {
  public:
    int Count() const { return static_cast<int>(icons_.size()); }
    // A null icon for an index out of range (-1 included).
    QIcon Icon(int index) const;
    // Appends `icon`; -1 when there is none to add.
    int Add(const QIcon& icon);

  private:
    friend CShellImageList& GetImageList();
    std::vector<QIcon> icons_;
};

// The shared list, built on first use; it goes with the application.
CShellImageList& GetImageList();

// The type name (529 "File" to start with) and image index of a file name; the extension is
// the text from the last dot of the last component. With no extension the type stays "File"
// and `icon_index` is left as the caller set it. Per extension both are asked once: the type
// from the MIME database by extension (its comment), the icon from the theme, else the icon
// provider's file icon; an icon that cannot be added caches -1.
void GetFileTypeInfo(const QString& path, QString* type_name, int* icon_index);
// The same with the icon itself, for windows that keep no index (`icon` is left alone when
// the name has no extension).
void GetFileTypeInfo(const QString& path, QString* type_name, QIcon* icon);

}  // namespace zpk::ui
