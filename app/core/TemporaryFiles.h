// The hidden temporary files a conversion of this process writes beside its output where the
// file system cannot make unnamed files (".phonarium-<host>-<pid>-<n>-<rand>.tmp"), found and removed
// when the process is stopped while a file is being written. (An unnamed output vanishes with
// the process by itself.)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace phonarium::app {

// Whether a directory entry is one of the temporary files of process pid.
bool IsTemporaryFileOf(const std::string& fileName, pid_t pid);

// Removes the temporary files of process pid in each folder (each folder once); returns the
// paths removed.
std::vector<std::string> RemoveTemporaryFiles(const std::vector<std::string>& folders, pid_t pid);

}  // namespace phonarium::app
