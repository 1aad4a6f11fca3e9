// Who holds a serial device, found through the system as the tool's
// diagnosis of a busy port does: processes that lock a real
// pseudo-terminal, or only have it open.
#include <gtest/gtest.h>
#include <kt5241.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <kt5241/client/diagnosis.h>

namespace kt5241::client {
namespace {

// A process that opens `path` (and locks it, when asked) under `name`
// and waits to be killed.
class Holder {
public:
    // The child writes one byte only after it has opened the device and, if asked, locked it. The
    // parent's read waits for that byte, so when the constructor returns with ok() true the device
    // is already held. If the open or the lock fails, the child exits without writing and ok()
    // stays false.
    Holder(const std::string &path, const char *name, bool lock) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            prctl(PR_SET_NAME, name);
            int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || (lock && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            for (;;) pause();
        }
        // The parent must drop its own copy of the write end, or a child that exits early would
        // leave the read below waiting for ever instead of meeting end of file.
        close(ready[1]);
        char byte = 0;
        ok_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Holder() {
        // A failed pipe or fork leaves pid_ at -1, and kill with -1 would signal every process
        // this one may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

bool has(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
        if (l == line) return true;
    return false;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    return text;
}

TEST(BusyPort, NamesTheDeviceTheProcessThatLocksItAndTheOthersThatHaveItOpen) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);
    Holder locking(path, "kt5241-holder", true);
    Holder opening(path, "kt5241-opener", false);
    // Checked before the environment is changed, so leaving the test here leaves no variable
    // behind.
    ASSERT_TRUE(locking.ok() && opening.ok());

    setenv("KT5241_COM3", path.c_str(), 1);
    Connection c;
    c.link = Link::Serial;
    c.comPort = 3;
    const std::vector<std::string> lines = diagnoseOpening(FailedOpening{c, kt5241_PORT_ERR_BUSY, 0.0});
    unsetenv("KT5241_COM3");
    close(master);

    // The device line must come first; the lines about the processes may stand anywhere after it.
    EXPECT_EQ(lines.at(0), "COM3 is the device " + path + ", named by the environment variable KT5241_COM3");
    EXPECT_TRUE(has(lines, "another program holds it: a line serves one program at a time")) << joined(lines);
    EXPECT_TRUE(has(lines, "it is held by process " + std::to_string(locking.pid()) + " (kt5241-holder)"))
        << joined(lines);
    EXPECT_TRUE(has(lines, "it is also open in process " + std::to_string(opening.pid()) + " (kt5241-opener)"))
        << joined(lines);
}

}  // namespace
}  // namespace kt5241::client
