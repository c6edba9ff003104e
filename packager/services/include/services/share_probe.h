#pragma once
// The share-mode probe a writable open makes before it hands a package to the library: may
// this process open the file for reading and writing, and is no other writer holding it?
//
// Writers of packages hold an exclusive flock for as long as they have one open (the library
// does); the probe opens the existing file read-write with a descriptor of its own, tries that
// lock without waiting and closes the descriptor again, lock and all, before anything else
// opens the package. So it stops only processes that lock too: one that writes the file
// without a flock is not seen.
#include <string>

namespace zpk::services {

// True when the file can be opened for writing and no other open description holds its lock
// (in this process or another). False with the last error: the open's error (2 missing,
// 5 denied, ...) or 32 with a reason when another writer holds the lock.
bool ProbeShareMode(const std::string& local_path);

}  // namespace zpk::services
