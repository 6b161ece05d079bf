// Runs the built phonarium-cli in a child process with its settings, state and home folders
// inside a test's own folder, and collects its exit code and output. Only test binaries that
// define PHONARIUM_CLI_PATH include it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace phonarium::testing {

struct CliResult {
    int exitCode = -1;  // 128 + signal when the program was killed
    std::string out, err;
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream s(out);
        for (std::string l; std::getline(s, l);) lines.push_back(l);
        return lines;
    }
};

inline std::string ReadWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `dir` receives stdout.txt, stderr.txt and the config and state folders; HOME is `home`
// (default: dir/home). The locale is C, so texts do not depend on the machine.
inline CliResult RunCli(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        std::filesystem::path home = {}) {
    if (home.empty()) home = dir / "home";
    const std::filesystem::path outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PHONARIUM_CLI_PATH));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PHONARIUM_CLI_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CliResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadWholeFile(outPath);
    r.err = ReadWholeFile(errPath);
    return r;
}

}  // namespace phonarium::testing
