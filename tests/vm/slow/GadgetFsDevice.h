// The slow device on a USB device controller through gadgetfs (the legacy
// user-mode gadget file system), which takes any descriptors: the whole
// configuration with the audio class's own descriptors, which FunctionFS
// refuses. Userspace answers what gadgetfs hands it: the string
// descriptors, SET_CONFIGURATION (the endpoints are enabled then) and
// SET_INTERFACE; anything else is stalled.
//
// Connect writes the descriptors to the controller's file, which binds the
// device and lets the host see it; Disconnect closes it, and the host sees
// the device unplugged.
#pragma once

#include <linux/usb/ch9.h>

#include <functional>
#include <mutex>
#include <string>

#include "StoppableThread.h"
#include "UsbMidiDescriptors.h"

namespace vmtest {

// What the files of dummy_hcd's endpoints 1 and 2 are called.
inline constexpr const char* kBulkInFile = "ep1in-bulk";
inline constexpr const char* kBulkOutFile = "ep2out-bulk";

class GadgetFsDevice {
  public:
    using Report = std::function<void(const std::string&)>;
    // The host chose the configuration: move data on these endpoint files
    // until Unconfigured is called.
    using Configured = std::function<void(int outFd, int inFd)>;
    // Stop using the endpoint files; they are closed after it returns.
    using Unconfigured = std::function<void()>;

    GadgetFsDevice(std::string directory, DeviceStrings strings, Report report,
                   Configured configured, Unconfigured unconfigured);
    ~GadgetFsDevice();

    // Empty when the host can now see the device, else why not.
    std::string Connect();
    void Disconnect();

  private:
    void Events(const std::atomic<bool>& stop);
    void Setup(const usb_ctrlrequest& setup);
    void Stall(bool in);
    void Acknowledge();
    bool EnableEndpoints();
    void DisableEndpoints();
    int EnableEndpoint(const char* file, std::uint8_t address);

    const std::string directory_;
    const DeviceStrings strings_;
    const Report report_;
    const Configured configured_;
    const Unconfigured unconfigured_;

    int ep0_ = -1;
    std::mutex endpointsMutex_;  // out_, in_
    int out_ = -1;
    int in_ = -1;
    StoppableThread events_;
};

}  // namespace vmtest
