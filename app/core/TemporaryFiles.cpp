#include "app/core/TemporaryFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

namespace phonarium::app {

bool IsTemporaryFileOf(const std::string& fileName, pid_t pid) {
    // The writers' hidden name: ".phonarium-<pid>-<n>-<random>.tmp".
    const std::string start = ".phonarium-" + std::to_string(static_cast<long>(pid)) + "-";
    const std::string end = ".tmp";
    if (fileName.size() <= start.size() + end.size()) return false;
    return fileName.compare(0, start.size(), start) == 0 &&
           fileName.compare(fileName.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> RemoveTemporaryFiles(const std::vector<std::string>& folders, pid_t pid) {
    std::vector<std::string> removed;
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        if (folder.empty() || !seen.insert(folder).second) continue;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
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
