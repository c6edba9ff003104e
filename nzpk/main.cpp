// nzpk: creates, lists, extracts, clears and dumps ZPK packages from a console.
//
// Arguments reach the program as UTF-8 on Linux, so they are passed to the library as they
// are; no code-page conversion is needed.
#include "cmd_interface.h"

int main(int argc, char** argv) { return nzpk_main(argc, argv); }
