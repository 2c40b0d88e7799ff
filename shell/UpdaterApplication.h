// The application object: claims the lowest free instance slot and runs the
// Updater dialog in it, or refuses to start when every slot is taken.
#pragma once

#include <string>

#include "shell/slots/SlotClaimer.h"

namespace updater::shell {

// What the application needs from the toolkit that shows it.
class AppFrontEnd {
  public:
    virtual ~AppFrontEnd() = default;
    // The start-up refusal: a plain box with a warning icon and one OK
    // button, captioned `caption`, with no window of the program behind it.
    virtual void ShowStartRefusal(const std::string& caption, const std::string& text) = 0;
    // Runs the Updater dialog of slot `instanceNumber` until it closes.
    virtual void RunDialog(int instanceNumber) = 0;
};

class UpdaterApplication {
  public:
    // `applicationName` captions the refusal (the executable's base name).
    UpdaterApplication(SlotClaimer& slotClaimer, AppFrontEnd& frontEnd, std::string applicationName);

    // Claims a slot and runs the dialog, or shows the refusal. Always false:
    // the program ends once it returns. The slot stays claimed until then.
    bool InitInstance();

    // The claimed slot, 1 to maxInstanceCount; 0 before a claim.
    int InstanceNumber() const { return instanceNumber_; }

  private:
    SlotClaimer& slotClaimer_;
    AppFrontEnd& frontEnd_;
    std::string applicationName_;
    int instanceNumber_ = 0;
};

}  // namespace updater::shell
