/*
 * Finds and deletes the temporary files one process left in a list of folders; a directory entry
 * counts only when it parses as a temporary output name whose host matches this machine's and
 * whose pid matches the given one.
 */
#include "app/core/TemporaryFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

#include "engine/formats/FileWrite.h"

namespace phonarium::app {

bool IsTemporaryFileOf(const std::string& fileName, pid_t pid) {
    // The host is read once, on the first call, and reused afterwards.
    static const std::string host = TemporaryOutputHost();
    TemporaryOutputOwner owner;
    return ParseTemporaryOutputName(fileName, owner) && owner.host == host && owner.pid == static_cast<long>(pid);
}

std::vector<std::string> RemoveTemporaryFiles(const std::vector<std::string>& folders, pid_t pid) {
    std::vector<std::string> removed;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        if (folder.empty() || !seen.insert(folder).second) continue;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        // Names are collected and the directory closed before any unlink, so removing entries
        // never happens during a readdir pass; a failed unlink is skipped and left out of the
        // result.
        while (const dirent* e = ::readdir(dir))
            if (IsTemporaryFileOf(e->d_name, pid)) names.emplace_back(e->d_name);
        ::closedir(dir);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            if (::unlink(path.c_str()) == 0) removed.push_back(path);
        }
    }
    return removed;
}

}  // namespace phonarium::app
