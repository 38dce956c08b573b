// What the platform gives the setup and removal starts: the staged files'
// names, elevation, the temporary folder, random bytes, private folders and
// the disposal of the removal copy. stage_linux.cpp and stage_windows.cpp
// implement them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvix::stage {

extern const char* const helperName;       // the helper's file in a staging folder
extern const char* const copyName;         // the removal copy's file
extern const char* const installedHelper;  // the helper the removal wizard runs
// The folder below which the installed helper's folders lie, open to
// every user's new folders (C:\ProgramData, /var/lib).
extern const char* const helperRoot;

bool elevated();
// Starts self elevated with args without waiting; a declined prompt is no error.
Status relaunch(const std::string& self, const std::vector<std::string>& args);
// The temporary-files folder.
std::string tempDir();
// Fills bytes from the cryptographic random source.
Status random(std::span<unsigned char> bytes);
// Makes the folder open to administrators only; fails when it exists.
Status privateDir(const std::string& path);
// Whether only administrators can change the file or folder at path: it
// belongs to them (or the system) and no one else may write it. The error
// says, after the path, what is wrong ("is owned by ..."); a path that is not
// there gives the system's error.
Status adminOnly(const std::string& path);
// Gets rid of the removal copy file and its folder once its wizard has ended.
void discardCopy(const std::string& file);

}  // namespace orvix::stage
