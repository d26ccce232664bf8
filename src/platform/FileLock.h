// A lock file whose holder the system itself vouches for. The holder keeps
// the file open with the system's own lock on it (flock on Linux, LockFileEx
// on Windows) for as long as it holds the lock, and the system lets the lock
// go when the holder ends, however it ends. So whether a lock is held never
// rests on the process id written in it: Windows hands a dead process's id
// to a later one, and Wine, whose server starts anew once a killed program's
// processes are gone, hands it to the very next start of the same program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kestal::platform {

class FileLock {
public:
    explicit FileLock(std::string utf8Path)
        : m_path(std::move(utf8Path))
    {
    }
    // Lets the lock go, as release() does.
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Result {
        Taken,
        // Another holder has it: another process, or another FileLock object
        // of this one.
        Held,
        // The file cannot be made or opened here (a folder that cannot be
        // written, a link in place of the file): nothing can be told of it.
        Failed,
    };
    // Takes the lock without waiting, making the file when there is none,
    // and writes `note` into it for people reading it. A file nobody holds
    // is taken whoever it names, this very process included; one that this
    // object already holds stays taken.
    Result tryTake(const std::string& note);
    bool isTaken() const { return m_handle != kNone; }
    // Removes the file and lets the lock go; the destructor does the same.
    void release();
    const std::string& path() const { return m_path; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::string m_path;
    // The open file: a descriptor on Linux, a HANDLE on Windows.
    std::intptr_t m_handle = kNone;
};

// The note a lock file gets: this process's id, the program's name and the
// machine's name, a line each as Qt's own lock files have them (a launcher
// of an older version reads its lock files that way), then "started" and
// when this process started, which tells a later process of the same id
// from this one.
std::string lockNote(const std::string& program, const std::string& host);

} // namespace kestal::platform
