/*
 * Wraps a non-blocking pipe used only as a wake-up flag: Signal makes the read end readable, and
 * Drain makes it quiet again.
 */
#include "emulator/program/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace updater::emulator {

WakePipe::WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
}

WakePipe::~WakePipe() {
    if (readFd_ >= 0) close(readFd_);
    if (writeFd_ >= 0) close(writeFd_);
}

void WakePipe::Signal() {
    const char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t written = write(writeFd_, &byte, 1);
}

void WakePipe::Drain() {
    char bytes[64];
    // On an empty pipe the non-blocking read fails instead of waiting, which ends the loop.
    while (read(readFd_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace updater::emulator
