#pragma once
// The edition of the library a program runs with. One library serves both programs:
//   Nzpk      a path may name a zip member ("apk://"), a backup container ("res://") or a
//             custom resource file ("cus://") as well as a local file;
//   Packager  packages are opened and created as local files only: a path that begins with
//             one of those prefixes names a local file (relative to the working folder). The
//             "password=" option is read from the path text the same way in both.
// Every other operation, format, check and error code is the same in both editions. A
// program chooses once at start-up, before it opens a package; the setting is process-wide
// and read each time a path is parsed, so streams already open keep what they are.
#include <cstdint>

enum class ZPKLibraryEdition : uint8_t {
    Nzpk = 0,  // the default
    Packager = 1,
};

void ZPKSetLibraryEdition(ZPKLibraryEdition edition);
ZPKLibraryEdition ZPKGetLibraryEdition();

// True when path texts may name the stream kinds beyond local files (the nzpk edition).
bool ZPKStreamPrefixesAccepted();
