// The device emulator program's pure parts: cutting a byte stream into
// SysEx messages, cutting messages into sequencer events, and its command
// line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/program/ProgramOptions.h"
#include "emulator/program/SysExEvents.h"
#include "emulator/program/SysExStream.h"

namespace updater::emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a SysEx message of `length` bytes, F0 and F7 included, so `length` must be at least 2.
// The mask keeps body bytes below 0x80, where none can pass for a status byte: length 6 with seed
// 1 has the body 8, 15, 22, 29. Different seeds make messages distinguishable.
Bytes Message(std::size_t length, std::uint8_t seed) {
    Bytes m(length);
    m.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i)
        m[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
    m.back() = 0xF7;
    return m;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The same 4708 bytes (6 + 4700 + 2) go in as pieces of different sizes and must yield the same
// three messages. Pieces may end in the middle of a message or hold several of them, so the joiner
// has to keep its state between calls to Add.
TEST(SysExStream, CutsTheStreamIntoWholeMessagesWhateverThePieces) {
    const Bytes a = Message(6, 1);
    const Bytes b = Message(4700, 2);
    const Bytes c = Message(2, 3);  // F0 F7: empty but whole
    const Bytes stream = Join({a, b, c});
    const struct {
        const char* name;
        std::size_t piece;
    } cases[] = {{"all at once", stream.size()},
                 {"byte by byte", 1},
                 {"sequencer events", maxSysExEventBytes},
                 {"raw MIDI reads", 4096}};
    for (const auto& c : cases) {
        SysExStream joiner(LongestHostMessage());
        std::vector<Bytes> got;
        for (std::size_t offset = 0; offset < stream.size(); offset += c.piece) {
            // The last piece may be shorter: reads of 4096 bytes leave 612 for the second one.
            const std::size_t n = std::min(c.piece, stream.size() - offset);
            for (Bytes& m : joiner.Add(std::span(stream).subspan(offset, n))) got.push_back(m);
        }
        // The loop's `c` hides the message `c` above, so the third expected message is built anew.
        EXPECT_EQ(got, (std::vector<Bytes>{a, b, Message(2, 3)})) << c.name;
        EXPECT_EQ(joiner.Dropped(), 0u) << c.name;
    }
}

// Each case gives a stream, the messages that must come out and the number dropped. Stray bytes
// outside a message do not count as a drop, while an interrupted or overlong message counts once.
// After 0x80 has broken off a message, the data bytes behind it are ignored until the next F0. The
// last two cases stand on either side of the length limit: LongestHostMessage() passes, one byte
// more does not.
TEST(SysExStream, InterruptedOrOverlongMessagesAreDroppedWhole) {
    const Bytes good = Message(8, 4);
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> whole;
        std::size_t dropped;
    } cases[] = {
        {"real-time bytes inside are left out",
         {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xF7},
         {{0xF0, 0x01, 0x02, 0xF7}},
         0},
        {"bytes outside a message are ignored", Join({{0x90, 0x40, 0x7F, 0x12}, good}), {good}, 0},
        {"a new F0 drops the unfinished one", Join({{0xF0, 0x01, 0x02}, good}), {good}, 1},
        {"another status byte drops it", Join({{0xF0, 0x01, 0x80, 0x40, 0x00}, good}), {good}, 1},
        {"too long: dropped, the next one still comes",
         Join({Message(LongestHostMessage() + 1, 5), good}),
         {good},
         1},
        {"as long as allowed passes",
         Message(LongestHostMessage(), 6),
         {Message(LongestHostMessage(), 6)},
         0},
    };
    for (const auto& c : cases) {
        // A fresh joiner for each case keeps the drop count and any unfinished message from
        // reaching the next one.
        SysExStream joiner(LongestHostMessage());
        EXPECT_EQ(joiner.Add(c.stream), c.whole) << c.name;
        EXPECT_EQ(joiner.Dropped(), c.dropped) << c.name;
    }
}

TEST(SysExStream, ResetForgetsAMessageHalfReceived) {
    SysExStream joiner(LongestHostMessage());
    EXPECT_TRUE(joiner.Add(Bytes{0xF0, 0x01, 0x02}).empty());
    joiner.Reset();
    // Its tail alone is no message.
    EXPECT_TRUE(joiner.Add(Bytes{0x03, 0xF7}).empty());
    // The half message counts as one drop in all; its tail, arriving after the reset, adds no
    // second one.
    EXPECT_EQ(joiner.Dropped(), 1u);
    // A whole message after the reset must come through, so the joiner remains usable.
    EXPECT_EQ(joiner.Add(Message(5, 7)), std::vector<Bytes>{Message(5, 7)});
}

// Cutting is checked by the sizes of the events and by joining them again. The sizes show that
// each event is filled before the next begins: 257 bytes give 256 and a last event holding just
// the F7, and 4700 give 18 times 256 plus 92.
TEST(SysExEvents, AMessageTravelsInEventsOfAtMost256BytesThatJoinToIt) {
    const struct {
        std::size_t length;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {0, {}},
        {7, {7}},
        {256, {256}},
        {257, {256, 1}},
        {4700,
         {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
          92}},
    };
    for (const auto& c : cases) {
        // Message() cannot build fewer than 2 bytes, so the empty message is made separately.
        const Bytes message = c.length == 0 ? Bytes{} : Message(c.length, 8);
        const auto events = CutIntoEvents(message);
        std::vector<std::size_t> sizes;
        Bytes joined;
        for (const auto event : events) {
            sizes.push_back(event.size());
            joined.insert(joined.end(), event.begin(), event.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.length;
        EXPECT_EQ(joined, message) << c.length;
        // The empty message has no events, and front() or back() on an empty list would be
        // undefined.
        if (!events.empty()) {
            EXPECT_EQ(events.front().front(), 0xF0);
            EXPECT_EQ(events.back().back(), 0xF7);
        }
        // What the device receives as events is what was sent.
        SysExStream joiner(LongestHostMessage());
        // The second check feeds the events to the receiving side's joiner, so cutting and joining
        // are tested against each other and not just by plain concatenation.
        std::vector<Bytes> whole;
        for (const auto event : events)
            for (Bytes& m : joiner.Add(event)) whole.push_back(m);
        EXPECT_EQ(whole, c.length == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{message})
            << c.length;
    }
    // An event size of 0 could make no progress through the message; the result is an empty list.
    EXPECT_TRUE(CutIntoEvents(Message(10, 9), 0).empty());
}

// The first command line sets values that differ from the defaults seen in the second: 1500
// against 20000 for the timeout, 0 against 1 for the flash time, update against normal mode. An
// option that was parsed but not stored would therefore show.
TEST(DeviceEmulatorArguments, AcceptsEachWayToRunTheDevice) {
    const ParsedProgramArguments raw = ParseProgramArguments(
        {"--rawmidi", "/dev/snd/midiC1D0", "--restart-command", "rebind.sh", "--detach-command",
         "unbind.sh", "--attach-command", "bind.sh", "--reappear-timeout", "1500", "--update-mode",
         "--flash-us-per-byte", "0", "--faults", "write#2:drop,open#1:detach=100", "--flash-out",
         "f.bin"});
    // After an error the options mean nothing, so the test stops here instead of comparing them.
    ASSERT_EQ(raw.error, "");
    EXPECT_EQ(raw.options.transport, Transport::rawMidi);
    EXPECT_EQ(raw.options.devicePath, "/dev/snd/midiC1D0");
    EXPECT_EQ(raw.options.hooks.restartCommand, "rebind.sh");
    EXPECT_EQ(raw.options.hooks.detachCommand, "unbind.sh");
    EXPECT_EQ(raw.options.hooks.attachCommand, "bind.sh");
    EXPECT_EQ(raw.options.hooks.reappearTimeout.count(), 1500);
    EXPECT_EQ(raw.options.device.startMode, DeviceMode::update);
    EXPECT_EQ(raw.options.device.flashTimePerByte.count(), 0);
    // The comma separates two faults in a single argument.
    EXPECT_EQ(raw.options.device.faults.size(), 2u);
    EXPECT_EQ(raw.options.device.flashOutPath, "f.bin");

    const ParsedProgramArguments alsa = ParseProgramArguments({"--alsa", "--name", "Other Device"});
    ASSERT_EQ(alsa.error, "");
    EXPECT_EQ(alsa.options.transport, Transport::alsa);
    EXPECT_EQ(alsa.options.clientName, "Other Device");
    EXPECT_EQ(alsa.options.device.startMode, DeviceMode::normal);
    EXPECT_EQ(alsa.options.device.flashTimePerByte.count(), 1);
    EXPECT_EQ(alsa.options.hooks.reappearTimeout.count(), 20'000);

    EXPECT_EQ(ParseProgramArguments({"--alsa"}).options.clientName, "KIVU RX Tandem Series");
    // Help is accepted without --rawmidi or --alsa, although an empty command line is refused for
    // lacking them.
    EXPECT_TRUE(ParseProgramArguments({"--help"}).options.help);
    EXPECT_EQ(ParseProgramArguments({"--help"}).error, "");
}

// Compares the whole error text, so the wording is part of what is tested. Numeric limits are
// tried one step outside: 57 characters for a name of at most 56, 0 and 600001 for a timeout from
// 1 to 600000, 1001 for a flash time up to 1000. A control character in an unknown argument must
// come back as '?'. An argument of 5000 characters is too long by itself, but in a value's place
// it is reported as a missing value.
TEST(DeviceEmulatorArguments, RefusesWhatCannotRun) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "give --rawmidi DEVICE or --alsa"},
        {{"--update-mode"}, "give --rawmidi DEVICE or --alsa"},
        {{"--rawmidi", "d", "--alsa"}, "--rawmidi and --alsa exclude each other"},
        {{"--rawmidi"}, "--rawmidi needs a value"},
        {{"--rawmidi", ""}, "--rawmidi needs a value"},
        {{"--rawmidi", "a", "--rawmidi", "b"}, "--rawmidi given twice"},
        {{"--alsa", "--restart-command", "x"}, "--restart-command needs --rawmidi"},
        {{"--alsa", "--reappear-timeout", "5"}, "--reappear-timeout needs --rawmidi"},
        {{"--rawmidi", "d", "--name", "x"}, "--name needs --alsa"},
        {{"--alsa", "--name", std::string(57, 'n')},
         "--name must be 1 to 56 characters, none of them control characters"},
        {{"--alsa", "--name", "a\x1b[2Jb"},
         "--name must be 1 to 56 characters, none of them control characters"},
        {{"--rawmidi", "d", "--reappear-timeout", "0"},
         "--reappear-timeout must be from 1 to 600000 ms"},
        {{"--rawmidi", "d", "--reappear-timeout", "600001"},
         "--reappear-timeout must be from 1 to 600000 ms"},
        {{"--rawmidi", "d", "--normal-mode", "--update-mode"},
         "--normal-mode and --update-mode exclude each other"},
        {{"--rawmidi", "d", "--flash-us-per-byte", "1001"},
         "--flash-us-per-byte must be from 0 to 1000"},
        {{"--rawmidi", "d", "--faults", "erase#1:corrupt-data"},
         "--faults item 1 \"erase#1:corrupt-data\": corrupt-data is for write only"},
        {{"--rawmidi", "d", "--flash-out", "a", "--flash-out", "b"}, "--flash-out given twice"},
        {{"--rawmidi", "d", "--emulate"}, "unknown argument: --emulate"},
        {{"--rawmidi", "d", "--bogus\x07"}, "unknown argument: --bogus?"},
        {{std::string(5000, 'p')}, "argument too long"},
        {{"--rawmidi", std::string(5000, 'p')}, "--rawmidi needs a value"},
    };
    for (const auto& c : cases) {
        // The arguments joined in one line tell which case failed, as the cases carry no names.
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(ParseProgramArguments(c.args).error, c.error) << what;
    }
}

}  // namespace
}  // namespace updater::emulator
