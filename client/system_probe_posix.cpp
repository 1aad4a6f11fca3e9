// The system probes on POSIX systems.  Holders of a device are found on
// Linux through /proc (its lock table, and each process's open files); other
// systems do not tell.
#include "system_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kt5241::client {

namespace {

// The kernel cuts this name to 15 characters. It is empty when the process has ended in the
// meantime.
std::string commandOf(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(file, command);
    return command;
}

// Picks the process directories out of /proc and skips "." and ".." among the descriptors.
bool allDigits(const char *text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Whether `info` (what an open file is) is the device `target`.
bool sameDevice(const struct stat &info, const struct stat &target) {
    // A character device is known by its device number, so a second node for the same device
    // matches too. Other files have no useful st_rdev and are compared by file system and inode.
    if (S_ISCHR(target.st_mode)) return S_ISCHR(info.st_mode) && info.st_rdev == target.st_rdev;
    return info.st_dev == target.st_dev && info.st_ino == target.st_ino;
}

// Keeps one row for each process and leaves out this program itself. A pid of 0 or below names no
// process: strtol gives 0 for unreadable text, and Linux lists locks owned by an open file
// description with -1.
void addHolder(std::vector<DeviceHolder> &holders, long pid, bool locks) {
    if (pid <= 0 || pid == static_cast<long>(getpid())) return;
    for (DeviceHolder &h : holders) {
        if (h.pid != pid) continue;
        // Once a process is known to hold a lock, a later sighting without one does not clear
        // that.
        h.locks = h.locks || locks;
        return;
    }
    holders.push_back(DeviceHolder{pid, commandOf(pid), locks});
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF", the device
// in hexadecimal major:minor and the inode in decimal.
void lockHolders(const struct stat &target, std::vector<DeviceHolder> &holders) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pidText, where;
        // Only the first two words are read here, because a waiting entry has "->" as its second
        // word, which shifts the remaining columns.
        words >> number >> kind;
        if (kind == "->") continue;  // waiting for the lock, not holding it
        words >> mode >> access >> pidText >> where;
        unsigned lockMajor = 0, lockMinor = 0;
        unsigned long long inode = 0;
        // For "00:19:3" this reads major 0, minor 25 and inode 3; lines that do not have this form
        // are skipped.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &lockMajor, &lockMinor, &inode) != 3) continue;
        // The lock table names the file that was locked, by its file system and inode. That is why
        // st_dev is compared here and not st_rdev, as sameDevice does for devices.
        if (lockMajor != major(target.st_dev) || lockMinor != minor(target.st_dev) ||
            inode != static_cast<unsigned long long>(target.st_ino))
            continue;
        addHolder(holders, std::strtol(pidText.c_str(), nullptr, 10), true);
    }
}

// Every process whose open files this user may see.
void openHolders(const struct stat &target, std::vector<DeviceHolder> &holders) {
    DIR *processes = opendir("/proc");
    if (!processes) return;
    while (dirent *process = readdir(processes)) {
        if (!allDigits(process->d_name)) continue;
        const std::string fdDirectory = std::string("/proc/") + process->d_name + "/fd";
        DIR *files = opendir(fdDirectory.c_str());
        // The directory cannot be opened for other users' processes without the rights to it, or
        // when the process has just ended; the search goes on with the next one.
        if (!files) continue;
        while (dirent *file = readdir(files)) {
            if (!allDigits(file->d_name)) continue;
            struct stat info {};
            // stat follows the descriptor's link, so info describes the open file itself. It fails
            // when the descriptor was closed since readdir saw it.
            if (stat((fdDirectory + "/" + file->d_name).c_str(), &info) != 0) continue;
            if (!sameDevice(info, target)) continue;
            addHolder(holders, std::strtol(process->d_name, nullptr, 10), false);
            // One match is enough for a process. The break leaves only the inner loop, so the
            // directory is still closed below.
            break;
        }
        closedir(files);
    }
    closedir(processes);
}

}  // namespace

std::vector<std::string> gpibLibraryNames() { return {"libgpib.so.0"}; }

LibraryLoad tryLoadLibrary(const std::string &file, const std::vector<std::string> &entries) {
    LibraryLoad result;
    // Clears an older error, so that the text read after dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves all functions at once, so an unresolved symbol fails here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading the message also clears it, so it is fetched once and kept.
        const char *why = dlerror();
        result.error = why ? why : "cannot be loaded";
        // dlerror() names the file first; the caller names it already.
        if (result.error.compare(0, file.size() + 2, file + ": ") == 0) result.error.erase(0, file.size() + 2);
        return result;
    }
    result.loaded = true;
    for (const std::string &entry : entries)
        if (!dlsym(handle, entry.c_str())) result.missing.push_back(entry);
    dlclose(handle);
    return result;
}

std::string environmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Ports count from 1 and the device files from 0: port 1 is /dev/ttyS0.
std::string defaultSerialDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

std::string exampleSerialDevice() { return "/dev/ttyUSB0"; }

DeviceOpen tryOpenSerialDevice(const std::string &path) {
    DeviceOpen result;
    // Without O_NONBLOCK the open could wait for a carrier signal. O_NOCTTY keeps the device from
    // becoming this program's controlling terminal, and O_CLOEXEC keeps it from child programs.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // errno is tested and turned into text before any other system call can overwrite it.
        result.permission = errno == EACCES || errno == EPERM;
        // A pseudo-terminal whose other end closed answers EIO; an unplugged
        // adapter's device is gone.
        result.gone = errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == EIO;
        result.error = std::strerror(errno);
        return result;
    }
    result.opened = true;
    termios line {};
    // tcgetattr works only on terminals, so an ordinary file opens but is reported as no serial
    // line.
    if (tcgetattr(fd, &line) == 0) result.serialLine = true;
    else result.error = std::strerror(errno);
    // A timeout of 0 asks without waiting. POLLHUP is reported even though it is not requested,
    // and its text replaces one left by tcgetattr.
    pollfd hangup{fd, POLLIN, 0};
    if (poll(&hangup, 1, 0) == 1 && (hangup.revents & POLLHUP) != 0) {
        result.gone = true;
        result.error = "the other end hung up";
    }
    close(fd);
    return result;
}

std::vector<DeviceHolder> deviceHolders(const std::string &path) {
    std::vector<DeviceHolder> holders;
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return holders;
    // The order matters: lock holders enter the list first and so stay at its front, and
    // openHolders adds only processes not yet in it.
    lockHolders(target, holders);
    openHolders(target, holders);
    return holders;
}

}  // namespace kt5241::client
