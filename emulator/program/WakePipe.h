// A pipe whose read end a reader thread polls beside its device, so that
// another thread can stop it at once.
#pragma once

namespace updater::emulator {

class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Valid() const { return readFd_ >= 0; }
    int ReadFd() const { return readFd_; }
    void Signal();
    // Empties the pipe, so that the next poll waits again.
    void Drain();

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace updater::emulator
