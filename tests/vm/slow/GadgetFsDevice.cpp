/*
 * Presents a USB device to the host by writing descriptors to a gadgetfs controller file, then
 * answering the control events read back from the same descriptor. Connect configures ep0 before
 * it starts the event thread, where Events passes setup packets to Setup and drops the endpoints
 * on a disconnect. SET_CONFIGURATION opens both bulk files and hands them to the configured
 * callback; teardown calls the unconfigured callback before closing them. The event thread and the
 * caller of Disconnect share the endpoint descriptors under a mutex, while Disconnect closes ep0
 * only after stopping the thread.
 */
#include "GadgetFsDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vmtest {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Names of the files in the gadgetfs directory, for a report.
std::string Listing(const std::string& directory) {
    std::string names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            names += names.empty() ? "" : " ";
            names += entry->d_name;
        }
        closedir(dir);
    }
    // A directory that cannot be opened gives the same text as an empty one.
    return names.empty() ? "(nothing)" : names;
}

// The controller's own file: the one that is not an endpoint's.
std::string ControllerFile(const std::string& directory) {
    std::string found;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // With position 0, rfind matches only at the start, so this is a prefix test:
            // "ep1in-bulk" is skipped. The first other name wins, in whatever order readdir gives.
            if (name[0] == '.' || name.rfind("ep", 0) == 0) continue;
            found = name;
            break;
        }
        closedir(dir);
    }
    return found;
}

void AppendU32(std::vector<std::uint8_t>& to, std::uint32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);  // host order
    to.insert(to.end(), bytes, bytes + sizeof value);
}

}  // namespace

// The report and unconfigured callbacks can run on the event thread as well as on the thread that
// calls Connect, Disconnect or the destructor; configured runs on the event thread.
GadgetFsDevice::GadgetFsDevice(std::string directory, DeviceStrings strings, Report report,
                               Configured configured, Unconfigured unconfigured)
    : directory_(std::move(directory)),
      strings_(std::move(strings)),
      report_(std::move(report)),
      configured_(std::move(configured)),
      unconfigured_(std::move(unconfigured)) {}

GadgetFsDevice::~GadgetFsDevice() { Disconnect(); }

std::string GadgetFsDevice::Connect() {
    const std::string controller = ControllerFile(directory_);
    if (controller.empty()) return "no controller file in " + directory_ + " (is gadgetfs mounted?)";
    const std::string path = directory_ + "/" + controller;
    ep0_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) return "cannot open " + path + ": " + ErrnoText();

    // Tag 0, the full-speed configuration, the device descriptor; no
    // high-speed configuration, so the device connects at full speed.
    std::vector<std::uint8_t> blob;
    AppendU32(blob, 0);
    const std::vector<std::uint8_t> config = ConfigurationDescriptor();
    const std::vector<std::uint8_t> device = DeviceDescriptor();
    blob.insert(blob.end(), config.begin(), config.end());
    blob.insert(blob.end(), device.begin(), device.end());
    // gadgetfs parses the descriptors from a single write, so all the parts are joined first and a
    // short count is a failure.
    if (write(ep0_, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) {
        const std::string error = "cannot configure " + path + ": " + ErrnoText();
        close(ep0_);
        ep0_ = -1;
        return error;
    }
    report_("connected on " + controller);
    // Started last, because Events reads ep0_ without a lock and needs it open and configured.
    events_.Start([this](const std::atomic<bool>& stop) { Events(stop); });
    return "";
}

void GadgetFsDevice::Disconnect() {
    events_.Stop();
    // After the event thread, which might have enabled them again.
    DisableEndpoints();
    if (ep0_ >= 0) {
        close(ep0_);
        ep0_ = -1;
        report_("disconnected");
    }
}

void GadgetFsDevice::Events(const std::atomic<bool>& stop) {
    usb_gadgetfs_event events[5];
    while (!stop) {
        const ssize_t n = read(ep0_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            report_("ep0 read: " + ErrnoText());
            return;
        }
        // One read can return several queued events. With 12-byte events, 24 bytes read means that
        // two slots of the array are filled.
        const auto count = static_cast<std::size_t>(n) / sizeof events[0];
        for (std::size_t i = 0; i < count; ++i) {
            switch (events[i].type) {
                case GADGETFS_CONNECT:
                    report_("host connected, speed " + std::to_string(events[i].u.speed));
                    break;
                case GADGETFS_DISCONNECT:
                    // ep0 stays open, so the host can configure the device again later.
                    DisableEndpoints();
                    break;
                case GADGETFS_SETUP:
                    Setup(events[i].u.setup);
                    break;
                default:
                    break;
            }
        }
    }
}

void GadgetFsDevice::Stall(bool in) {
    // Going the wrong way in the data stage stalls ep0.
    std::uint8_t none = 0;
    // An IN request expects the device to write, so a zero-length read is the wrong direction; for
    // an OUT request it is the write.
    if (in) {
        (void)!read(ep0_, &none, 0);
    } else {
        (void)!write(ep0_, &none, 0);
    }
}

// For host-to-device requests without data. The zero-length read completes the status stage here,
// while the same call on an IN request would stall it, as Stall does.
void GadgetFsDevice::Acknowledge() {
    std::uint8_t none = 0;
    (void)!read(ep0_, &none, 0);
}

void GadgetFsDevice::Setup(const usb_ctrlrequest& setup) {
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    const bool standard = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD;
    const std::uint16_t value = setup.wValue;
    const std::uint16_t length = setup.wLength;
    if (!standard) {
        Stall(in);
        return;
    }
    switch (setup.bRequest) {
        case USB_REQ_GET_DESCRIPTOR: {
            // The high byte of wValue is the descriptor type and the low byte the index: 0x0302
            // asks for string 2. Other types end in a stall; gadgetfs itself answers for the
            // device and configuration descriptors that Connect wrote.
            const auto string = (value >> 8) == USB_DT_STRING
                                    ? StringDescriptor(strings_, static_cast<std::uint8_t>(value))
                                    : std::nullopt;
            if (!string) {
                Stall(true);
                return;
            }
            // The host may ask for less than the whole string descriptor, and must not be sent
            // more than wLength.
            const std::size_t size = std::min<std::size_t>(string->size(), length);
            if (write(ep0_, string->data(), size) < 0) report_("ep0 string: " + ErrnoText());
            return;
        }
        case USB_REQ_SET_CONFIGURATION:
            // Comes first so that a repeated SET_CONFIGURATION does not overwrite descriptors that
            // are still open. Any value but kConfigurationValue then leaves the device without
            // endpoints.
            DisableEndpoints();
            if ((value & 0xFF) == kConfigurationValue && !EnableEndpoints()) {
                // Acknowledged all the same: gadgetfs does not let this one stall.
                report_("the endpoints could not be enabled");
            }
            Acknowledge();
            return;
        case USB_REQ_SET_INTERFACE:
            Acknowledge();
            return;
        default:
            Stall(in);
            return;
    }
}

int GadgetFsDevice::EnableEndpoint(const char* file, std::uint8_t address) {
    const std::string path = directory_ + "/" + file;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        report_("cannot open " + path + ": " + ErrnoText() + "; there are: " + Listing(directory_));
        return -1;
    }
    std::vector<std::uint8_t> blob;
    // The first write to an endpoint file must be tag 1 and the endpoint descriptor; once it is
    // accepted, the same file descriptor carries the bulk data.
    AppendU32(blob, 1);
    const std::vector<std::uint8_t> descriptor = BulkEndpointDescriptor(address);
    blob.insert(blob.end(), descriptor.begin(), descriptor.end());
    if (write(fd, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) {
        report_("cannot enable " + path + ": " + ErrnoText());
        close(fd);
        return -1;
    }
    return fd;
}

bool GadgetFsDevice::EnableEndpoints() {
    std::lock_guard lock(endpointsMutex_);
    out_ = EnableEndpoint(kBulkOutFile, kBulkOutAddress);
    in_ = EnableEndpoint(kBulkInFile, kBulkInAddress);
    // Both are open or both are -1. DisableEndpoints relies on this when it tests out_ alone.
    if (out_ < 0 || in_ < 0) {
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
        out_ = in_ = -1;
        return false;
    }
    report_("configured: endpoints enabled");
    // Called with endpointsMutex_ held, as unconfigured_ is, so neither callback may call back
    // into Disconnect: the mutex is not recursive.
    configured_(out_, in_);
    return true;
}

void GadgetFsDevice::DisableEndpoints() {
    std::lock_guard lock(endpointsMutex_);
    if (out_ < 0) return;
    // Must come before the closes: a thread still using a closed descriptor could reach an
    // unrelated file that was given the same number.
    unconfigured_();
    close(out_);
    close(in_);
    out_ = in_ = -1;
    report_("endpoints disabled");
}

}  // namespace vmtest
