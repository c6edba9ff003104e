#pragma once
// Registers the openers of the stream kinds beyond local files with the stream layer:
// "apk://" zip members, "res://" backup containers and "cus://" custom resource files.
// Safe to call any number of times and from any thread; the library facade calls it when it
// is created, so that every path the facade opens can name any kind.
void RegisterArchiveStreamKinds();
