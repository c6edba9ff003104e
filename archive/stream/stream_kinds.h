#pragma once
// Registers the openers of the stream kinds beyond local files with the stream layer:
// "apk://" zip members, "res://" backup containers and "cus://" custom resource files.
// They are registered from the library's first use on; this puts them back after a module
// withdrew or replaced one. Safe to call any number of times and from any thread.
void RegisterArchiveStreamKinds();
