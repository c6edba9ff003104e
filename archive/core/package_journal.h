#pragma once
// The rollback journal that keeps a change to an existing package undoable until the flush
// that ends it. Before the first write of a change that touches what the last flush wrote (the
// header, the tables, the piece table and the bitmap at the end of the file) or that changes
// the file's size, those bytes and the file size go to "<package>-journal", synced; any other
// flushed bytes a change overwrites (the old list file, a deleted file's space, data
// re-encrypted in place) are added before they are overwritten. The flush that ends the change
// syncs the package and removes the journal. Closing without saving, or opening a package
// whose writer died, writes the saved bytes back and cuts the file to the saved size. Writes of
// pieces that match the piece table (repairs) need no saving: they only restore flushed bytes.
//
// Layout (little-endian): "ZPKJRNL1", the saved file size (8), the package file's device,
// inode and birth time (8 each), MD5 of those 40 bytes; then records: "ZPKR", offset (8), length
// (8), MD5 of magic, offset, length and bytes (16), the bytes. A record is synced before the write
// it protects starts, so a torn last record protected nothing yet.
#include <cstdint>
#include <string>

class TFileStream;
class TNZPKArchive;

// The journal's name beside a local package file.
std::string JournalPathFor(const std::string& package_file);

// Arms the journal of a package just opened for writing (a local file that existed before):
// remembers the committed size and where the tail begins. Packages that are not armed (new
// files, which are published only when complete, and streams other than local files) write
// without a journal.
bool ArmPackageJournal(TNZPKArchive* ha, const std::string& package_file);
// Called before every write of [offset, offset + length) and every size change (length 0,
// `resize` set): a write below the saved size, or a size change, starts the journal (the
// header and the tail at once) and saves the bytes it overwrites that the journal lacks;
// appending behind the saved size needs nothing. False (with the error) when the journal
// cannot be written; the write must then not happen.
bool JournalBeforeWrite(TNZPKArchive* ha, uint64_t offset, uint64_t length, bool resize = false);
// Saves [offset, offset + length) before it is rewritten in place (parts already saved are
// skipped); starts the journal first when needed.
bool JournalSaveRange(TNZPKArchive* ha, uint64_t offset, uint64_t length);
// Ends the change after a successful flush: syncs the package and removes the journal; the
// flushed state becomes the one a rollback returns to.
bool CommitPackageChange(TNZPKArchive* ha);
// Undoes the change in progress (closing without saving): the saved bytes go back, the file
// is cut to the saved size, synced, and the journal removed.
bool RollBackPackageChange(TNZPKArchive* ha);

enum class JournalFound {
    kNone,     // no journal
    kApplied,  // the package's own journal: (to be) rolled back
    kStale,    // a torn journal, or one left by another file at this path: ignored
    kError,    // it cannot be read or applied (1392): it stays
};

// Whether the journal at `journal_path` belongs to the package file under `stream` (its device,
// inode and birth time), without changing anything.
JournalFound InspectJournal(TFileStream* stream, const std::string& journal_path);
// Rolls back an interrupted change from the journal at `journal_path` through `stream` (the
// package, opened for writing and locked), then removes the journal; a torn or stale journal
// is just removed.
JournalFound ApplyJournal(TFileStream* stream, const std::string& journal_path);
