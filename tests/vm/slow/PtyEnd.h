// The pseudo-terminal that hands the slow device's bytes to the emulated
// device's program (kivu-device-emulator --rawmidi SLAVE). Raw mode, and a
// slave descriptor of our own kept open (never read), so that the master
// neither hangs up nor fails while the emulator has the slave closed across
// its restart.
#pragma once

#include <string>

namespace vmtest {

class PtyEnd {
  public:
    PtyEnd() = default;
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;
    ~PtyEnd();

    // Empty on success, else why not; `link` (if not empty) becomes a
    // symbolic link to the slave's path.
    std::string Open(const std::string& link);
    // Drops whatever either side has not read yet: a device that goes away
    // loses what was on its way.
    void Flush() const;
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace vmtest
