/*
 * Asks a card's control device for one substream's description and compares the names it returns
 * with the port's name. A card that cannot be opened and a query that fails both count as not
 * confirmed, so the caller cannot tell these from a name that differs.
 */
#include "midi/alsa/RawMidiInfo.h"

#include <alsa/asoundlib.h>

#include <string>

namespace updater::midi::alsa {

bool KernelConfirms(const RawSubstream& substream, std::string_view portName,
                    PortDirection direction) {
    snd_ctl_t* ctl = nullptr;
    const std::string card = "hw:" + std::to_string(substream.card);
    if (snd_ctl_open(&ctl, card.c_str(), 0) < 0) return false;
    snd_rawmidi_info_t* info = nullptr;
    snd_rawmidi_info_alloca(&info);
    snd_rawmidi_info_set_device(info, static_cast<unsigned>(substream.device));
    snd_rawmidi_info_set_subdevice(info, static_cast<unsigned>(substream.subdevice));
    snd_rawmidi_info_set_stream(info, direction == PortDirection::input
                                          ? SND_RAWMIDI_STREAM_INPUT
                                          : SND_RAWMIDI_STREAM_OUTPUT);
    // The names are read only after the query has filled `info`, and the result is kept so that
    // the control handle is closed either way.
    const bool confirmed = snd_ctl_rawmidi_info(ctl, info) >= 0 &&
                           PortNamedAfter(portName, snd_rawmidi_info_get_subdevice_name(info),
                                          snd_rawmidi_info_get_name(info));
    snd_ctl_close(ctl);
    return confirmed;
}

}  // namespace updater::midi::alsa
