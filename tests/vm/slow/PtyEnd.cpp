/*
 * Opens a pseudo-terminal pair, makes it raw and optionally links a chosen path to the slave. Open
 * returns at the first failure, and the destructor closes whatever was opened by then.
 */
#include "PtyEnd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vmtest {

PtyEnd::~PtyEnd() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

std::string PtyEnd::Open(const std::string& link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return std::string("posix_openpt: ") + std::strerror(errno);
    // The slave cannot be opened until the master has been unlocked.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return std::string("grantpt/unlockpt: ") + std::strerror(errno);
    }
    const char* name = ptsname(master_);
    if (name == nullptr) return std::string("ptsname: ") + std::strerror(errno);
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return "cannot open " + slavePath_ + ": " + std::strerror(errno);
    termios settings{};
    if (tcgetattr(slave_, &settings) == 0) {
        // Without raw mode the terminal would echo, translate or act on some MIDI byte values.
        cfmakeraw(&settings);
        tcsetattr(slave_, TCSANOW, &settings);
    }
    if (!link.empty()) {
        // symlink fails if the path exists, so a leftover link has to go first.
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) {
            return "cannot link " + link + ": " + std::strerror(errno);
        }
    }
    return "";
}

void PtyEnd::Flush() const {
    if (master_ >= 0) tcflush(master_, TCIOFLUSH);
    if (slave_ >= 0) tcflush(slave_, TCIOFLUSH);
}

}  // namespace vmtest
