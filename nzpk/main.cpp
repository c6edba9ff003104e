// nzpk: creates, lists, extracts, clears and dumps ZPK packages from a console.
//
// Arguments reach the program as UTF-8 on Linux, so they are passed to the library as they
// are; no code-page conversion is needed.
#include <signal.h>

#include "cmd_interface.h"

int main(int argc, char** argv) {
    // A write past the file size limit (`ulimit -f`) fails with EFBIG and is reported, instead
    // of the signal ending the program without a word and leaving its temporary behind.
    signal(SIGXFSZ, SIG_IGN);
    return nzpk_main(argc, argv);
}
