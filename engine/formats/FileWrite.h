// Writing output files without ever replacing an existing file.
//
// An output is written into a file that has no name yet (Linux O_TMPFILE) in the destination
// folder, flushed, and only then linked at its final name; linking refuses an existing name.
// A writer that fails, or a process that is killed, leaves nothing behind. Where the file
// system cannot make unnamed files, a short hidden temporary name in the same folder is used
// instead (its length does not grow with the output's name) and removed on every failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace phonarium {

class AudioFile;

// Starts the device's writing of what a file has received, a few MiB at a time, while more is
// still being made: the flush before publishing then waits only for the last of it instead of
// the whole file. Only a hint to the system; nothing depends on its success.
class WritebackStarter {
public:
    // The file has received its first `end` bytes.
    void reached(int fd, uint64_t end);
    void restart() { started_ = 0; }

private:
    uint64_t started_ = 0;
};

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput() { Discard(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Creates the file in the folder of finalPath; false with the system's reason.
    bool Open(const std::string& finalPath, std::string& errorText);
    int fd() const { return fd_; }
    // True when the file has no name until it is published (O_TMPFILE).
    bool unnamed() const { return unnamed_; }
    const std::string& temporaryPath() const { return tempPath_; }

    // Writes all bytes at the current position; false with the system's reason.
    bool Write(const uint8_t* bytes, uint64_t n, std::string& errorText);
    // Writes all bytes at offset, leaving the current position where it is.
    bool WriteAt(uint64_t offset, const uint8_t* bytes, uint64_t n, std::string& errorText);
    // Cuts the file (or extends it with zeros) to n bytes.
    bool Resize(uint64_t n, std::string& errorText);

    // Flushes the file to the device and gives it the name path, never replacing anything.
    // When a file exists at path (one may appear at any moment), nextName() is asked for
    // another name and that is tried instead, a bounded number of times; without nextName the
    // publishing fails with the system's "File exists". On success path holds the name given.
    bool Publish(std::string& path, const std::function<std::string()>& nextName, std::string& errorText);

    // Closes and removes the file if it was not published.
    void Discard();

private:
    int fd_ = -1;
    bool unnamed_ = false;
    bool published_ = false;
    std::string tempPath_;
    WritebackStarter writeback_;
};

// The hidden temporary file names of file systems without unnamed files:
// ".phonarium-<host>-<pid>-<n>-<random>.tmp". The host and process in the name tell which
// process may still be writing it.
struct TemporaryOutputOwner {
    std::string host;
    long pid = 0;
};
std::string TemporaryOutputHost();  // this machine's name as it appears in the names
bool ParseTemporaryOutputName(const std::string& fileName, TemporaryOutputOwner& owner);

// Removes the temporary outputs in folder that a process of this host left behind when it was
// killed (its process no longer exists); those of running processes and of other hosts stay.
// Returns the paths removed.
std::vector<std::string> RemoveStaleTemporaryOutputs(const std::string& folder);

// Writes bytes to a new file at finalPath through a PendingOutput. A failed write leaves
// nothing behind; an existing file at finalPath fails the write ("File exists").
bool WriteFileNoReplace(const std::string& finalPath, const std::vector<uint8_t>& bytes, std::string& errorText);

// The first of candidate, then candidate's stem numbered "-1", "-2", ... before its extension,
// at which nothing exists (no file, no link, not even a dangling one). renamed tells whether
// a number was needed.
std::string FirstFreeOutputName(const std::string& candidate, bool& renamed);

// The longest file name the file system of folder takes (255 when it cannot be told).
size_t OutputNameLimit(const std::string& folder);

// The base name of an output, shortened (at a character boundary) when base + ending would not
// fit the file system's name limit with room left for a number ("-9999") before the extension.
// ending is the suffix and extension, which are kept whole.
std::string FittedOutputStem(const std::string& folder, const std::string& base, const std::string& ending,
                             bool& shortened);

// Publishes a job's output at path. When a file appeared at that name while the job ran,
// the next free numbered name after the job's unnumbered candidate is taken instead: the
// job's destination text and renamed flag follow, with a warning line. A failure logs the
// system's reason as "<ERROR> %@" and sets the job's "Cannot save file. " bit.
bool PublishJobOutput(AudioFile& job, PendingOutput& file, std::string& path);

}  // namespace phonarium
