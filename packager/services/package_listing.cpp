// The package context's listings for the package view, its piece map and its search.
#include <algorithm>

#include "package_tree.h"
#include "platform/last_error.h"
#include "services/file_flags_text.h"
#include "services/natural_order.h"
#include "services/package_additions.h"
#include "services/package_context.h"

namespace zpk::services {

namespace {

// A search of the package, ended when done.
class PackageSearch {
  public:
    // The search is opened over every name, and the first match is already in found once the
    // constructor returns. The caller therefore uses that record before asking for the next one.
    PackageSearch(TNZPKArchive* archive, ZPK_FIND_DATA* found)
        : search_(SFileFindFirstFile(archive, "*", found, nullptr)) {}
    ~PackageSearch() {
        if (search_ != nullptr) SFileFindClose(search_);
    }
    // A copy would close the same search handle a second time.
    PackageSearch(const PackageSearch&) = delete;
    PackageSearch& operator=(const PackageSearch&) = delete;

    TZPKSearch* get() const { return search_; }

  private:
    // Null when the search could not start, in which case the destructor has nothing to close.
    TZPKSearch* search_;
};

// What the sort looks at of one item, read once.
struct SortItem {
    TFileEntry* entry;
    std::string name;
    uint32_t size;
    uint32_t stored_size;
    uint32_t flags;
};

// An entry without an interface, or without a name, still gives a usable item: empty name and zero
// sizes. The comparisons therefore need no null checks.
SortItem ReadSortItem(TFileEntry* entry) {
    ZPKFileEntryInterface* face = GetEntryInterface(entry);
    const char* name = face != nullptr ? face->GetFileName() : nullptr;
    return SortItem{entry, name != nullptr ? name : "", face != nullptr ? face->GetFileSize() : 0,
                    face != nullptr ? face->GetCompressedSize() : 0, GetEntryFlags(entry)};
}

template <typename T>
int Compare3(T a, T b) {
    // Gives -1, 0 or 1 without subtracting the values themselves, because unsigned subtraction
    // would wrap. For 3 and 5 this is 0 - 1 = -1, where 3u - 5u would be a huge positive number.
    return (a > b) - (a < b);
}

int CompareBy(SortColumn column, const SortItem& a, const SortItem& b) {
    switch (column) {
        case kColumnName:
            return CompareNatural(a.name, b.name);
        case kColumnSize:
            return Compare3(a.size, b.size);
        case kColumnStoredSize:
            return Compare3(a.stored_size, b.stored_size);
        case kColumnType:
            return CompareFileType(a.name, b.name);
        case kColumnAttributes:
            return Compare3(a.flags, b.flags);
    }
    return 0;
}

// Sorts one display list; items that compare equal keep their package order.
void SortEntries(std::vector<TFileEntry*>* list, SortState state, SortColumn column) {
    std::vector<SortItem> items;
    items.reserve(list->size());
    for (TFileEntry* entry : *list) items.push_back(ReadSortItem(entry));
    const int direction = state == kSortDescending ? -1 : 1;
    std::stable_sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        // Descending flips the sign of the comparison instead of reversing the result. For sizes 9
        // and 4 the comparison gives 1, times -1 is below zero, so 9 goes first. Equal items give
        // 0 in either direction, so neither goes before the other, as the sort requires.
        return direction * CompareBy(column, a, b) < 0;
    });
    for (size_t i = 0; i < items.size(); ++i) (*list)[i] = items[i].entry;
}

bool IsKnownOrder(SortState state, SortColumn column) {
    // Any other state or column makes SortListLocked leave both lists in the order they have.
    return (state == kSortAscending || state == kSortDescending) && column <= kColumnAttributes;
}

}  // namespace

// ---- listings ----------------------------------------------------------------------------

uint32_t CPackageContext::ListDirectory(const std::string& directory) {
    CAutoLock hold(&lock_);
    return ListDirectoryLocked(directory);
}

// The caller must hold lock_. The lists are cleared and the directory remembered before anything
// can fail, so a failed listing leaves empty lists rather than those of the previous folder.
uint32_t CPackageContext::ListDirectoryLocked(const std::string& directory) {
    file_list_.clear();
    directory_list_.clear();
    listed_directory_ = directory;
    if (archive_ == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ZPKArchiveInterface* archive = GetPackageInterface(archive_);
    DirWalker walker(archive);
    if (walker.get() == nullptr || !walker.get()->OpenDir(PackageDirectory(directory).c_str()))
        return 0;
    const uint32_t children = walker.get()->GetChildCount();
    for (uint32_t i = 0; i < children; ++i) {
        // The walker gives name hashes, and each is resolved to its entry through the archive. A
        // child that does not resolve is skipped, so the returned total can be lower than the
        // walker's child count.
        TFileEntry* entry =
            GetEntryHandle(archive->FindFileEntryByHash(walker.get()->GetChildHash(i)));
        if (entry == nullptr) continue;
        if ((GetEntryFlags(entry) & NZPK_FILE_DIRECTORY) != 0)
            directory_list_.push_back(entry);
        else
            file_list_.push_back(entry);
    }
    return static_cast<uint32_t>(directory_list_.size() + file_list_.size());
}

void CPackageContext::SortList(const std::string& directory, SortState state, SortColumn column) {
    CAutoLock hold(&lock_);
    SortListLocked(directory, state, column);
}

void CPackageContext::SortListLocked(const std::string& directory, SortState state,
                                     SortColumn column) {
    sort_state_ = state;
    sort_column_ = column;
    // Sorting overwrites the order in the lists, so package order can only be had again by listing
    // the folder anew. For the other states the directory is not used: the lists are sorted as
    // they stand.
    if (state == kSortPackageOrder) {
        ListDirectoryLocked(directory);
        return;
    }
    if (!IsKnownOrder(state, column)) return;
    SortEntries(&directory_list_, state, column);
    SortEntries(&file_list_, state, column);
}

void CPackageContext::RefreshList(const std::string& directory, uint32_t* count,
                                  std::vector<std::string>* subdirectories) {
    CAutoLock hold(&lock_);
    // The listing is in package order, and the subdirectory names are copied from it before the
    // sort below, so they come in package order whatever the view's sort is.
    const uint32_t children = ListDirectoryLocked(directory);
    if (count != nullptr) *count = children;
    if (subdirectories != nullptr) {
        subdirectories->clear();
        for (TFileEntry* entry : directory_list_)
            subdirectories->push_back(ReadSortItem(entry).name);
    }
    // Puts the remembered sort back on the fresh lists. Package order is left out because
    // SortListLocked would only list the folder a second time.
    if (sort_state_ != kSortPackageOrder) SortListLocked(directory, sort_state_, sort_column_);
}

TFileEntry* CPackageContext::GetListItem(SortState state, uint32_t index) {
    CAutoLock hold(&lock_);
    return GetListItemLocked(state, index);
}

TFileEntry* CPackageContext::GetListItemLocked(SortState state, uint32_t index) {
    // Folders come before files, except in descending order, where the files lead. With 2 folders
    // and 3 files, index 3 is the second file when ascending and the first folder when descending.
    const bool files_first = state == kSortDescending;
    const std::vector<TFileEntry*>& first = files_first ? file_list_ : directory_list_;
    const std::vector<TFileEntry*>& second = files_first ? directory_list_ : file_list_;
    if (index < first.size()) return first[index];
    // Cannot wrap, since index is at least first.size() here.
    index -= static_cast<uint32_t>(first.size());
    return index < second.size() ? second[index] : nullptr;
}

bool CPackageContext::GetItemText(const std::string& directory, uint32_t index, tagFileInfo* info,
                                  SortState state, SortColumn column) {
    if (info == nullptr) return false;
    CAutoLock hold(&lock_);
    // Lists and sorts only when the folder, state or column differs from the last call, so a view
    // that asks row by row does not sort for every row. Folder names are compared as given, so "a"
    // and "a/" count as different.
    if (directory != listed_directory_) {
        // SortListLocked does its own listing for package order, so listing here as well would do
        // the work twice.
        if (state != kSortPackageOrder) ListDirectoryLocked(directory);
        SortListLocked(directory, state, column);
    } else if (state != sort_state_ || column != sort_column_) {
        SortListLocked(directory, state, column);
    }
    TFileEntry* entry = GetListItemLocked(state, index);
    if (entry == nullptr) return false;
    const SortItem item = ReadSortItem(entry);
    info->flags = item.flags;
    info->size = item.size;
    info->stored_size = item.stored_size;
    SetFileInfoName(info, item.name);
    return true;
}

std::string CPackageContext::FormatFileFlags(uint32_t flags) {
    // The qualified name is needed: unqualified, it would find this member and call itself without
    // end.
    return zpk::services::FormatFileFlags(flags);
}

// Both outputs are written only once the entry is found, so on false they keep what they held.
bool CPackageContext::GetPieceMap(uint32_t* piece_count, std::string* text,
                                  const std::string& name) {
    if (piece_count == nullptr || text == nullptr) return false;
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) return false;
    std::string package_name = name;
    std::replace(package_name.begin(), package_name.end(), '/', '\\');
    ZPKFileEntryInterface* entry =
        GetPackageInterface(archive_)->FindFileEntry(package_name.c_str());
    if (entry == nullptr) return false;
    // The pieces are those of the package that holds the entry (a patch's, in a chain).
    TNZPKArchive* holder = GetPackageHandle(entry->GetArchive());
    uint32_t bitmap_size = 0;
    const uint8_t* bitmap = SFileGetBitmap(holder != nullptr ? holder : archive_, &bitmap_size);
    const uint32_t count = entry->GetPieceCount();
    const uint64_t first = entry->GetFirstPieceIndex();
    *piece_count = count;
    // Starts with every piece marked '0', which is also the answer when there is no bitmap or it
    // is too short. With first 10, count 3 and only bytes 10 and 12 equal to 1, the text becomes
    // "101".
    text->assign(count, '0');
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t piece = first + k;
        if (bitmap != nullptr && piece < bitmap_size && bitmap[piece] == 1) (*text)[k] = '1';
    }
    return true;
}

// ---- search ------------------------------------------------------------------------------

void CPackageContext::Search(EventSinkHolder* results, const SearchCriteria& criteria) {
    // The lock is held for the whole search, posting included.
    CAutoLock hold(&lock_);
    if (archive_ == nullptr || results == nullptr) return;
    ZPK_FIND_DATA found{};
    PackageSearch search(archive_, &found);
    if (search.get() == nullptr) return;
    do {
        // In a do-while, continue goes to the loop condition, so a skipped file still moves the
        // search on to the next one.
        if (!MatchSearch(found, criteria)) continue;
        PooledFileInfo record = PooledFileInfo::Take(pool_);
        // When the pool gives no record, this match is dropped and the search goes on.
        if (!record) continue;
        record->flags = found.dwFileFlags;
        record->size = found.dwFileSize;
        record->stored_size = found.dwCompSize;
        SetFileInfoName(record.get(), found.cFileName);
        results->PostItem(std::move(record));
    } while (SFileFindNextFile(search.get(), &found));
}

bool CPackageContext::MatchSearch(const ZPK_FIND_DATA& found, const SearchCriteria& criteria) {
    return MatchSearchEntry(found.cFileName, found.dwFileFlags, found.dwFileSize, criteria);
}

std::string PackageDirectory(const std::string& directory) {
    std::string name = directory;
    std::replace(name.begin(), name.end(), '/', '\\');
    const size_t first = name.find_first_not_of('\\');
    // Empty or all separators means the root. Past this check a last non-separator must exist.
    if (first == std::string::npos) return std::string();
    const size_t last = name.find_last_not_of('\\');
    // For "/a/b//" first is 1 and last is 3, which gives "a\b". Doubled separators inside the name
    // are kept.
    return name.substr(first, last - first + 1);
}

}  // namespace zpk::services
