#include "app/core/TemporaryFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

namespace phonarium::app {

bool IsTemporaryFileOf(const std::string& fileName, pid_t pid) {
    const std::string mark = "." + std::to_string(static_cast<long>(pid)) + ".";
    const std::string end = ".tmp";
    if (fileName.size() < 1 + mark.size() + end.size() || fileName[0] != '.') return false;
    if (fileName.compare(fileName.size() - end.size(), end.size(), end) != 0) return false;
    return fileName.find(mark, 1) != std::string::npos;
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
