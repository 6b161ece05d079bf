#include "app/core/OutputNameKey.h"

#include <filesystem>

namespace phonarium::app {

std::string OutputNameKey(const std::string& source, const JobSettings& snapshot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(source), ec);
    if (ec) absolute = fs::path(source);
    absolute = absolute.lexically_normal();
    fs::path folder = snapshot.destinationPathFollows ? absolute.parent_path() : fs::path(snapshot.destinationPath);
    if (fs::path f = fs::absolute(folder, ec); !ec) folder = f;
    folder = folder.lexically_normal();
    // One folder reached by different paths (a link to it, "..") is one folder: the key names
    // the folder itself where it exists.
    if (fs::path real = fs::canonical(folder, ec); !ec) folder = real;
    if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();  // "dir/" is "dir"
    // "a" with suffix "-x" and "a-x" without one take the same name.
    return folder.string() + '\0' + absolute.stem().string() + snapshot.destinationFileSuffix;
}

}  // namespace phonarium::app
