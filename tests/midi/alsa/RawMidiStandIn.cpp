#include "RawMidiStandIn.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace updater::midi::alsa::testing {
namespace {

RawMidiStandIn* current = nullptr;

}  // namespace

// An open substream: its direction, and an eventfd that is readable while
// the substream has something to report, so the code's poll wakes as on a card.
struct RawMidiStandIn::Handle {
    bool input = false;
    int readyFd = -1;
    // Mirrors whether the eventfd's counter is above zero, so that SignalLocked touches the
    // descriptor on a change of state and not at each call.
    bool signaled = false;
};

RawMidiStandIn::RawMidiStandIn() {
    if (current != nullptr) std::abort();  // one stand-in at a time
    current = this;
}

RawMidiStandIn::~RawMidiStandIn() {
    current = nullptr;
}

RawMidiStandIn& RawMidiStandIn::Current() {
    if (current == nullptr) std::abort();  // a raw MIDI call with no stand-in
    return *current;
}

// With 4000 of 4096 bytes held, 200 arriving bytes leave 96 in the buffer and add 104 to xruns_.
// The first bytes are the ones kept, so a cut can fall inside a message.
void RawMidiStandIn::Arrive(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    const std::size_t room = inputBuffer_ - std::min(inputBuffer_, inputHeld_.size());
    const std::size_t kept = std::min(room, bytes.size());
    inputHeld_.insert(inputHeld_.end(), bytes.begin(), bytes.begin() + static_cast<long>(kept));
    xruns_ += bytes.size() - kept;
    // No notify is needed: the wait on input is for an empty buffer, which arriving bytes cannot
    // bring about.
    SignalLocked();
}

// True at once if nothing is held. It tells that the bytes left the buffer, not that the reader
// has finished with them.
bool RawMidiStandIn::WaitUntilInputRead(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return inputHeld_.empty(); });
}

void RawMidiStandIn::SetOutputDevice(OutputDevice device) {
    std::lock_guard lock(mutex_);
    device_ = device;
    // The new behaviour applies to bytes already held, so a change to takesAll empties the buffer
    // here.
    TakeLocked();
    SignalLocked();
}

bool RawMidiStandIn::WaitUntilWritten(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return written_ >= count; });
}

// lastByteWaits_ is never lowered, so this tells that such a wait has begun at some time, not that
// it is still going on.
bool RawMidiStandIn::WaitUntilSenderWaitsForTheLastByte(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return lastByteWaits_ > 0; });
}

std::vector<std::uint8_t> RawMidiStandIn::TakenByDevice() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::size_t RawMidiStandIn::OutputHeld() const {
    std::lock_guard lock(mutex_);
    return outputHeld_.size();
}

void RawMidiStandIn::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    SignalLocked();
}

int RawMidiStandIn::BlockingDrains() const {
    std::lock_guard lock(mutex_);
    return blockingDrains_;
}

RawMidiStandIn::Handle* RawMidiStandIn::Open(bool input, int& error) {
    std::lock_guard lock(mutex_);
    // A reference to the member pointer, so that the assignment below fills input_ or output_
    // itself.
    Handle*& slot = input ? input_ : output_;
    if (slot != nullptr) {
        error = -EBUSY;
        return nullptr;
    }
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        error = -errno;
        return nullptr;
    }
    slot = new Handle{input, fd, false};
    // Bytes that arrived before the open are not seen by the reader, nor is their loss reported.
    if (input) {
        inputHeld_.clear();
        xruns_ = 0;
    }
    SignalLocked();
    return slot;
}

void RawMidiStandIn::Close(Handle& handle) {
    std::unique_lock lock(mutex_);
    // The kernel's close drains an output first, as long as its bound.
    if (!handle.input && !unplugged_ && !outputHeld_.empty()) (void)WaitForEmptyLocked(lock);
    (handle.input ? input_ : output_) = nullptr;
    // The slot is emptied first, still under the lock, so that SignalLocked cannot reach a closed
    // descriptor or a deleted handle.
    close(handle.readyFd);
    delete &handle;
}

// Needs no lock, as the descriptor stays the same from open to close.
int RawMidiStandIn::ReadyDescriptor(const Handle& handle) const {
    return handle.readyFd;
}

unsigned short RawMidiStandIn::Events(const Handle& handle) const {
    std::lock_guard lock(mutex_);
    return EventsLocked(handle);
}

unsigned short RawMidiStandIn::EventsLocked(const Handle& handle) const {
    unsigned short events = unplugged_ ? (POLLERR | POLLHUP) : 0;
    if (handle.input && !inputHeld_.empty()) events |= POLLIN;
    // POLLOUT depends on free room, not on an empty buffer: of 4096 bytes with one held, 4095 are
    // free, which meets a threshold of 4095 but not one of 4096.
    if (!handle.input && outputBuffer_ - outputHeld_.size() >= availMin_) events |= POLLOUT;
    return events;
}

long RawMidiStandIn::Read(Handle& handle, std::span<std::uint8_t> into) {
    std::lock_guard lock(mutex_);
    if (!handle.input) return -EINVAL;
    // Held bytes are handed out even after the unplug; ENODEV comes once they are gone.
    if (inputHeld_.empty()) return unplugged_ ? -ENODEV : -EAGAIN;
    const std::size_t count = std::min(into.size(), inputHeld_.size());
    std::copy_n(inputHeld_.begin(), count, into.begin());
    inputHeld_.erase(inputHeld_.begin(), inputHeld_.begin() + static_cast<long>(count));
    SignalLocked();
    changed_.notify_all();
    return static_cast<long>(count);
}

// Takes what fits and returns that count, so the caller has to send the rest itself: with 96 bytes
// free, a write of 200 returns 96. A full buffer answers -EAGAIN.
long RawMidiStandIn::Write(Handle& handle, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (handle.input) return -EINVAL;
    if (unplugged_) return -ENODEV;
    const std::size_t room = outputBuffer_ - outputHeld_.size();
    if (room == 0) return -EAGAIN;
    const std::size_t count = std::min(room, bytes.size());
    outputHeld_.insert(outputHeld_.end(), bytes.begin(), bytes.begin() + static_cast<long>(count));
    written_ += count;
    // The device takes its share before the write returns. With keepsLastByte, a first write of
    // 100 bytes leaves 1 held and 99 taken.
    TakeLocked();
    SignalLocked();
    changed_.notify_all();
    return static_cast<long>(count);
}

int RawMidiStandIn::Drain(Handle& handle) {
    std::unique_lock lock(mutex_);
    if (handle.input) {
        inputHeld_.clear();  // an input's drain discards what it holds
        SignalLocked();
        return 0;
    }
    if (unplugged_) return -ENODEV;
    // Returning here keeps a drain of an empty buffer out of the blockingDrains_ count.
    if (outputHeld_.empty()) return 0;
    return WaitForEmptyLocked(lock);
}

// Dropped bytes never reach taken_, yet stay counted in written_. The notify also ends a drain
// that is waiting in another thread.
int RawMidiStandIn::Drop(Handle& handle) {
    std::lock_guard lock(mutex_);
    if (handle.input) return -EINVAL;
    outputHeld_.clear();
    SignalLocked();
    changed_.notify_all();
    return 0;
}

void RawMidiStandIn::Configure(Handle& handle, std::size_t bufferSize, std::size_t availMin) {
    std::lock_guard lock(mutex_);
    if (handle.input) {
        inputBuffer_ = bufferSize;
        inputHeld_.clear();  // a resize drops what the buffer holds
    } else {
        outputBuffer_ = bufferSize;
        availMin_ = availMin;
        // With nothing held, a smaller buffer cannot make the subtraction of held bytes from
        // outputBuffer_ wrap below zero.
        outputHeld_.clear();
    }
    SignalLocked();
}

void RawMidiStandIn::Settings(const Handle& handle, std::size_t& bufferSize,
                              std::size_t& availMin) const {
    std::lock_guard lock(mutex_);
    bufferSize = handle.input ? inputBuffer_ : outputBuffer_;
    // An input's threshold reads as 1 whatever was set, since Configure does not keep it and a
    // single byte raises POLLIN.
    availMin = handle.input ? 1 : availMin_;
}

int RawMidiStandIn::Status(Handle& handle, std::size_t& avail, std::size_t& xruns) {
    std::lock_guard lock(mutex_);
    if (handle.input) {
        avail = inputHeld_.size();
        xruns = xruns_;
        xruns_ = 0;
    } else {
        avail = outputBuffer_ - outputHeld_.size();
        xruns = 0;
        // Asking while bytes are held is what WaitUntilSenderWaitsForTheLastByte takes as the sign
        // of a sender waiting for the buffer to empty.
        if (!outputHeld_.empty()) {
            ++lastByteWaits_;
            changed_.notify_all();
        }
    }
    return 0;
}

void RawMidiStandIn::TakeLocked() {
    // For takesNothing the amount to keep is all that is held, so the loop does not run.
    const std::size_t keep = device_ == OutputDevice::takesAll        ? 0
                             : device_ == OutputDevice::keepsLastByte ? 1
                                                                      : outputHeld_.size();
    while (outputHeld_.size() > keep) {
        taken_.push_back(outputHeld_.front());
        outputHeld_.pop_front();
    }
}

int RawMidiStandIn::WaitForEmptyLocked(std::unique_lock<std::mutex>& lock) {
    // Counted and announced before the wait, which releases the mutex and so lets the test see
    // that the drain has begun.
    ++blockingDrains_;
    ++lastByteWaits_;
    changed_.notify_all();
    const bool emptied = changed_.wait_for(lock, kDrainBound, [&] { return outputHeld_.empty(); });
    // As the kernel: what the device did not take by then is dropped.
    outputHeld_.clear();
    SignalLocked();
    return emptied ? 0 : -EIO;
}

// Must be called with the mutex held after each change to a buffer, a threshold or the unplugged
// state. Writing 1 makes the eventfd readable and reading it sets the counter back to zero; a
// direction that is not open is skipped.
void RawMidiStandIn::SignalLocked() {
    for (Handle* handle : {input_, output_}) {
        if (handle == nullptr) continue;
        const bool ready = EventsLocked(*handle) != 0;
        if (ready && !handle->signaled) {
            const std::uint64_t one = 1;
            if (write(handle->readyFd, &one, sizeof one) == sizeof one) handle->signaled = true;
        } else if (!ready && handle->signaled) {
            std::uint64_t count = 0;
            if (read(handle->readyFd, &count, sizeof count) == sizeof count)
                handle->signaled = false;
        }
    }
}

}  // namespace updater::midi::alsa::testing

// ---------------------------------------------------------------- alsa-lib's calls

using updater::midi::alsa::testing::RawMidiStandIn;

// alsa-lib's header only declares these structs, so they can be defined here with any content as
// long as the tags match.
struct _snd_rawmidi {
    RawMidiStandIn::Handle* standIn;
};
struct _snd_rawmidi_params {
    std::size_t bufferSize;
    std::size_t availMin;
};
struct _snd_rawmidi_status {
    std::size_t avail;
    std::size_t xruns;
};

namespace {

RawMidiStandIn::Handle& Of(snd_rawmidi_t* rawmidi) {
    return *rawmidi->standIn;
}

}  // namespace

// The device name is ignored: the pointer that is given picks the direction. On failure nothing is
// stored through it.
int snd_rawmidi_open(snd_rawmidi_t** in_rmidi, snd_rawmidi_t** out_rmidi, const char*, int mode) {
    if ((in_rmidi == nullptr) == (out_rmidi == nullptr)) return -EINVAL;  // one way at a time here
    if ((mode & SND_RAWMIDI_NONBLOCK) == 0) return -EINVAL;               // the code never blocks
    int error = 0;
    RawMidiStandIn::Handle* handle = RawMidiStandIn::Current().Open(in_rmidi != nullptr, error);
    if (handle == nullptr) return error;
    *(in_rmidi != nullptr ? in_rmidi : out_rmidi) = new snd_rawmidi_t{handle};
    return 0;
}

int snd_rawmidi_close(snd_rawmidi_t* rawmidi) {
    // Can block for up to kDrainBound when an output still holds bytes.
    RawMidiStandIn::Current().Close(Of(rawmidi));
    delete rawmidi;
    return 0;
}

int snd_rawmidi_poll_descriptors_count(snd_rawmidi_t*) {
    return 1;
}

int snd_rawmidi_poll_descriptors(snd_rawmidi_t* rawmidi, struct pollfd* pfds, unsigned int space) {
    if (space < 1) return 0;
    // POLLIN is asked for an output too, because the eventfd turns readable for whatever there is
    // to report.
    pfds[0] = {RawMidiStandIn::Current().ReadyDescriptor(Of(rawmidi)), POLLIN, 0};
    return 1;
}

// Translates the eventfd's wake-up into the substream's own events, such as POLLOUT. They are
// looked up now, so they can be 0 if the state changed after the poll.
int snd_rawmidi_poll_descriptors_revents(snd_rawmidi_t* rawmidi, struct pollfd* pfds,
                                         unsigned int nfds, unsigned short* revent) {
    if (nfds != 1) return -EINVAL;
    *revent = pfds[0].revents != 0 ? RawMidiStandIn::Current().Events(Of(rawmidi)) : 0;
    return 0;
}

size_t snd_rawmidi_params_sizeof(void) {
    return sizeof(snd_rawmidi_params_t);
}

int snd_rawmidi_params_current(snd_rawmidi_t* rawmidi, snd_rawmidi_params_t* params) {
    RawMidiStandIn::Current().Settings(Of(rawmidi), params->bufferSize, params->availMin);
    return 0;
}

// Changes the caller's struct alone; the buffer is resized when snd_rawmidi_params hands the
// struct over.
int snd_rawmidi_params_set_buffer_size(snd_rawmidi_t*, snd_rawmidi_params_t* params, size_t val) {
    if (val < 32) return -EINVAL;
    params->bufferSize = val;
    return 0;
}

size_t snd_rawmidi_params_get_buffer_size(const snd_rawmidi_params_t* params) {
    return params->bufferSize;
}

int snd_rawmidi_params_set_avail_min(snd_rawmidi_t*, snd_rawmidi_params_t* params, size_t val) {
    // With a threshold of 0 even a full buffer would report POLLOUT.
    if (val < 1) return -EINVAL;
    params->availMin = val;
    return 0;
}

int snd_rawmidi_params(snd_rawmidi_t* rawmidi, snd_rawmidi_params_t* params) {
    // A threshold above the buffer size could never be reached, so POLLOUT would never come.
    if (params->availMin > params->bufferSize) return -EINVAL;
    RawMidiStandIn::Current().Configure(Of(rawmidi), params->bufferSize, params->availMin);
    return 0;
}

size_t snd_rawmidi_status_sizeof(void) {
    return sizeof(snd_rawmidi_status_t);
}

int snd_rawmidi_status(snd_rawmidi_t* rawmidi, snd_rawmidi_status_t* status) {
    return RawMidiStandIn::Current().Status(Of(rawmidi), status->avail, status->xruns);
}

size_t snd_rawmidi_status_get_avail(const snd_rawmidi_status_t* status) {
    return status->avail;
}

size_t snd_rawmidi_status_get_xruns(const snd_rawmidi_status_t* status) {
    return status->xruns;
}

int snd_rawmidi_drain(snd_rawmidi_t* rawmidi) {
    return RawMidiStandIn::Current().Drain(Of(rawmidi));
}

int snd_rawmidi_drop(snd_rawmidi_t* rawmidi) {
    return RawMidiStandIn::Current().Drop(Of(rawmidi));
}

ssize_t snd_rawmidi_write(snd_rawmidi_t* rawmidi, const void* buffer, size_t size) {
    return RawMidiStandIn::Current().Write(Of(rawmidi),
                                           {static_cast<const std::uint8_t*>(buffer), size});
}

ssize_t snd_rawmidi_read(snd_rawmidi_t* rawmidi, void* buffer, size_t size) {
    return RawMidiStandIn::Current().Read(Of(rawmidi), {static_cast<std::uint8_t*>(buffer), size});
}
