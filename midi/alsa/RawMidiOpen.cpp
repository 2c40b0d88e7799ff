#include "midi/alsa/RawMidiOpen.h"

#include <cerrno>
#include <string>

namespace updater::midi::alsa {

snd_rawmidi_t* OpenRawMidi(const RawSubstream& substream, snd_rawmidi_stream_t stream,
                           OpenRefusal& why) {
    why = OpenRefusal::refused;
    const std::string name = RawDeviceName(substream);
    snd_rawmidi_t* handle = nullptr;
    // A blocking open would wait for a holder to let go; this one says so.
    const int result =
        stream == SND_RAWMIDI_STREAM_INPUT
            ? snd_rawmidi_open(&handle, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK)
            : snd_rawmidi_open(nullptr, &handle, name.c_str(), SND_RAWMIDI_NONBLOCK);
    if (result < 0) {
        if (result == -EBUSY) why = OpenRefusal::inUse;
        return nullptr;
    }
    return handle;
}

}  // namespace updater::midi::alsa
