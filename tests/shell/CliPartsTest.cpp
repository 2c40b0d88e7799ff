// The command line's pieces: arguments, port choice, the progress line and
// the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDirectory.h"
#include "emulator/EmulatedDevice.h"
#include "emulator/options/FaultList.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/ProgressLine.h"
#include "shell/cli/SysExTrace.h"
#include "shell/cli/TracingMidiBackend.h"
#include "support/OutputFile.h"

namespace updater::shell::cli {
namespace {

using namespace std::chrono_literals;
using emulator::FaultList;
using support::OpenOutputFile;
using emulator::ParseFaultList;
using support::WriteAndClose;

// Each row goes through ParseArguments, and its ok flag must match an empty error text. The
// refused rows cover a missing value, an empty value, an unknown name and a single argument of
// 5000 characters.
TEST(CliArguments, ParsesTheOptionsAndRefusesTheRest) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        bool emulate;
        bool list;
        // Empty means that no index is expected. The row with "--in", "2" expects 2 here, because
        // digits are read as an index and not as a name.
        std::optional<int> inIndex;
        std::string outName;
        std::string trace;
    } cases[] = {
        {{}, true, false, false, {}, "", ""},
        {{"--emulate", "--list"}, true, true, true, {}, "", ""},
        {{"--in", "2", "--out", "KIVU RX Tandem Series (2)"},
         true,
         false,
         false,
         2,
         "KIVU RX Tandem Series (2)",
         ""},
        {{"--trace", "t.txt", "--emulate"}, true, true, false, {}, "", "t.txt"},
        {{"--in"}, false, false, false, {}, "", ""},
        {{"--trace", ""}, false, false, false, {}, "", ""},
        {{"--bogus"}, false, false, false, {}, "", ""},
        {{std::string(5000, 'x')}, false, false, false, {}, "", ""},
    };
    for (const auto& c : cases) {
        const ParsedArguments parsed = ParseArguments(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        // This one is an ASSERT because after a wrong verdict the options would hold nothing worth
        // comparing. The parser's own error goes into the failure message, so an unexpected
        // refusal explains itself.
        ASSERT_EQ(parsed.error.empty(), c.ok) << what << ": " << parsed.error;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(parsed.options.emulate, c.emulate) << what;
        EXPECT_EQ(parsed.options.list, c.list) << what;
        // Both port options are optional, so each is tested before it is read. An absent --in
        // compares as nullopt, and an absent --out in the next line as the empty name.
        EXPECT_EQ(parsed.options.in ? parsed.options.in->index : std::nullopt, c.inIndex) << what;
        EXPECT_EQ(parsed.options.out ? parsed.options.out->name : "", c.outName) << what;
        EXPECT_EQ(parsed.options.tracePath, c.trace) << what;
    }
    // The escape byte 0x1b comes back as a question mark while the printable "[2J" stays. An
    // argument quoted in an error therefore can't send a clear-screen sequence to the terminal.
    EXPECT_EQ(ParseArguments({"--x\x1b[2J"}).error, "unknown argument: --x?[2J");
}

// One text for every platform: the backend behind the system's ports is the
// factory's business, and the missing service names itself when it is missing.
// "--flash-out --list" lacks its file: it does not name one "--list" and
// drop the --list. So for every option that takes a value, and every kind of
// option name after it.
TEST(CliArguments, AnOptionNameIsNeverTakenAsAValue) {
    // The options that take a value, each tried with every name below, which makes 8 x 5 = 40
    // pairs. A new option with a value has to be added here to be covered.
    const char* const takingValues[] = {"--in",        "--out",
                                        "--trace",     "--restart-timeout",
                                        "--link-rate", "--flash-us-per-byte",
                                        "--faults",    "--flash-out"};
    // The names differ in kind: two switches, an option that itself takes a value, a short form
    // and one that doesn't exist. With the last one the error still blames the option in front for
    // its missing value, not the unknown name.
    const char* const optionNames[] = {"--emulate", "--list", "--in", "-h", "--no-such-option"};
    for (const char* option : takingValues) {
        for (const char* name : optionNames) {
            // "--emulate" is put in front because options such as --faults are refused without it,
            // and that refusal could hide the one wanted here.
            EXPECT_EQ(ParseArguments({"--emulate", option, name}).error,
                      std::string(option) + " needs a value")
                << option << " " << name;
        }
    }
    // A value that only starts with a dash is a value.
    const struct {
        // "-" alone, "-flash.bin" and "-h2" all pass as values. "-h2" begins with the real option
        // "-h", so only a match of the whole argument may count as an option name.
        std::vector<std::string> args;
        std::string trace, flashOut, outName;
    } values[] = {
        {{"--emulate", "--trace", "-", "--flash-out", "-flash.bin"}, "-", "-flash.bin", ""},
        {{"--out", "-h2"}, "", "", "-h2"},
    };
    for (const auto& v : values) {
        const ParsedArguments parsed = ParseArguments(v.args);
        // Every row has at least two arguments, so args[1], the second one, can be read for the
        // message.
        ASSERT_EQ(parsed.error, "") << v.args[1];
        EXPECT_EQ(parsed.options.tracePath, v.trace);
        EXPECT_EQ(parsed.options.flashOutPath, v.flashOut);
        EXPECT_EQ(parsed.options.out ? parsed.options.out->name : "", v.outName);
    }
}

TEST(CliArguments, UsageTextNamesNoBackend) {
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("the system's MIDI ports"), std::string::npos);
    // The search is case-sensitive, which is why one name is listed in two spellings.
    for (const char* backend : {"ALSA", "WinMM", "sequencer", "snd-seq", "winmm"}) {
        EXPECT_EQ(usage.find(backend), std::string::npos) << backend;
    }
}

TEST(CliArguments, APortIsChosenByNumberOrByItsExactName) {
    // The same name stands at 1 and at 3, so the table can show which of two equal ports a name
    // picks.
    const std::vector<std::string> names = {"A", "KIVU RX Tandem Series", "B",
                                            "KIVU RX Tandem Series"};
    const struct {
        // A choice is an index or a name, and the result is a position in the list or -1. With
        // four names, index 3 is the last valid one and 4 gives -1. The doubled name resolves to
        // 3, the later of the two. "b" and "B " find nothing, so neither case nor a trailing blank
        // is forgiven.
        PortChoice choice;
        int index;
    } cases[] = {
        {{0, {}}, 0},   {{3, {}}, 3},    {{4, {}}, -1},    {{{}, "KIVU RX Tandem Series"}, 3},
        {{{}, "B"}, 2}, {{{}, "b"}, -1}, {{{}, "B "}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePortChoice(c.choice, names), c.index) << c.choice.name;
    }
    // A name made only of digits is taken as a number.
    EXPECT_EQ(ParseArguments({"--in", "12"}).options.in->index, 12);
    // The minus sign makes "-1" something other than digits only, so it is kept as a port name. It
    // isn't an option name either, so it is accepted as the value of --in.
    EXPECT_EQ(ParseArguments({"--in", "-1"}).options.in->name, "-1");
}

TEST(CliArguments, TheEmulatedDeviceIsShapedOnlyWithEmulate) {
    using emulator::DeviceMode;
    const struct {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        // The defaults from here down let a refused row give just its arguments and its error. The
        // loop leaves such a row before these fields are compared.
        double linkRate = 0;
        long long flashUs = 0;
        DeviceMode mode = DeviceMode::normal;
        std::size_t faults = 0;
        std::string flashOut = "";
    } cases[] = {
        {{"--emulate"}, "", 75'000, 1, DeviceMode::normal, 0, ""},
        {{"--emulate", "--update-mode", "--link-rate", "0", "--flash-us-per-byte", "0"},
         "", 0, 0, DeviceMode::update, 0, ""},
        {{"--normal-mode", "--emulate", "--link-rate", "10000000", "--flash-us-per-byte", "1000",
          "--flash-out", "f.bin", "--faults", "write#2:drop,erase#1:refuse=5"},
         "", 10'000'000, 1000, DeviceMode::normal, 2, "f.bin"},
        {{"--link-rate", "0"}, "--link-rate needs --emulate"},
        {{"--faults", "write#1:drop"}, "--faults needs --emulate"},
        {{"--flash-out", "f.bin", "--list"}, "--flash-out needs --emulate"},
        {{"--update-mode"}, "--update-mode needs --emulate"},
        {{"--flash-us-per-byte", "3", "--normal-mode"}, "--flash-us-per-byte needs --emulate"},
        {{"--emulate", "--normal-mode", "--update-mode"},
         "--normal-mode and --update-mode exclude each other"},
        {{"--emulate", "--link-rate", "1", "--link-rate", "2"}, "--link-rate given twice"},
        // The last of two would otherwise win without a word.
        {{"--in", "0", "--in", "1"}, "--in given twice"},
        {{"--out", "A", "--out", "A"}, "--out given twice"},
        {{"--trace", "a.txt", "--trace", "b.txt"}, "--trace given twice"},
        {{"--restart-timeout", "5", "--restart-timeout", "9"}, "--restart-timeout given twice"},
        {{"--emulate", "--flash-out", "a.bin", "--flash-out", "b.bin"}, "--flash-out given twice"},
        {{"--restart-timeout", "0"}, "--restart-timeout must be from 1 to 86400 seconds"},
        {{"--restart-timeout", "86401"}, "--restart-timeout must be from 1 to 86400 seconds"},
        {{"--emulate", "--faults", "write#1:drop", "--faults", "write#2:drop"},
         "--faults given twice"},
        {{"--emulate", "--link-rate", "10000001"},
         "--link-rate must be from 0 to 10000000 bytes/s"},
        {{"--emulate", "--link-rate", "-1"}, "--link-rate must be from 0 to 10000000 bytes/s"},
        {{"--emulate", "--link-rate", "75000x"}, "--link-rate must be from 0 to 10000000 bytes/s"},
        {{"--emulate", "--link-rate", "99999999999999999999"},
         "--link-rate must be from 0 to 10000000 bytes/s"},
        {{"--emulate", "--flash-us-per-byte", "1001"}, "--flash-us-per-byte must be from 0 to 1000"},
        {{"--emulate", "--flash-us-per-byte", " 1"}, "--flash-us-per-byte must be from 0 to 1000"},
        {{"--emulate", "--flash-out"}, "--flash-out needs a value"},
        {{"--emulate", "--faults", ""}, "--faults needs a value"},
        {{"--emulate", "--faults", "write#1:drop,"},
         "--faults item 2 \"\": expected KIND#N:ACTION"},
    };
    for (const auto& c : cases) {
        const ParsedArguments parsed = ParseArguments(c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // The whole error text is compared, so the wording and the stated limits are part of the
        // contract. The limits are inclusive: a link rate of 10000000 is accepted and 10000001
        // refused. 99999999999999999999, too large for 64 bits, gets the same range message
        // instead of wrapping to some accepted number.
        EXPECT_EQ(parsed.error, c.error) << what;
        // Either error ends the row. If a row was refused against expectation, the line above has
        // already reported it, and comparing the settings would only add noise.
        if (!c.error.empty() || !parsed.error.empty()) {
            continue;
        }
        // The row with "--emulate" alone pins the defaults: 75000 bytes per second, 1 microsecond
        // per byte, normal mode and no faults. Another row puts --normal-mode before --emulate, so
        // the need for --emulate must be judged over all the arguments and not in their order.
        const DemoSettings& e = parsed.options.emulation;
        EXPECT_EQ(e.linkBytesPerSecond, c.linkRate) << what;
        EXPECT_EQ(e.flashTimePerByte.count(), c.flashUs) << what;
        EXPECT_EQ(e.startMode, c.mode) << what;
        // Only the number of faults is checked here: "write#2:drop,erase#1:refuse=5" makes two.
        // Their contents are the subject of the CliFaults tests.
        EXPECT_EQ(e.faults.size(), c.faults) << what;
        EXPECT_EQ(parsed.options.flashOutPath, c.flashOut) << what;
    }
}

TEST(CliFaults, EveryKindAndActionIsUnderstood) {
    using emulator::FaultAction;
    using emulator::MessageKind;
    const struct {
        const char* item;
        MessageKind kind;
        std::uint32_t at;
        FaultAction action;
        std::chrono::milliseconds delay = 0ms;  // delay
        int status = 0;                         // refuse
        // "start#1:detach=500" expects 500 ms here, but "finish#1:detach=0" expects no value at
        // all. Zero is thus turned into an empty optional for detach, whereas "delay=0" remains a
        // delay of 0 ms.
        std::optional<std::chrono::milliseconds> comeBack = std::nullopt;
    } cases[] = {
        {"identity#1:drop", MessageKind::identityRequest, 1, FaultAction::drop},
        {"open#2:drop", MessageKind::openSession, 2, FaultAction::drop},
        {"query#1:delay=250", MessageKind::queryDeviceInfo, 1, FaultAction::delayReply, 250ms},
        {"version#3:refuse=2", MessageKind::checkVersion, 3, FaultAction::refuse, 0ms, 2},
        {"start#1:detach=500", MessageKind::startUpdate, 1, FaultAction::detach, 0ms, 0, 500ms},
        {"erase#7:refuse=127", MessageKind::eraseRange, 7, FaultAction::refuse, 0ms, 127},
        {"write#150:corrupt-data", MessageKind::writeBlock, 150, FaultAction::corruptReceived},
        {"finish#1:detach=0", MessageKind::finishUpdate, 1, FaultAction::detach},
        {"write#1000000:delay=600000", MessageKind::writeBlock, 1'000'000,
         FaultAction::delayReply, 600'000ms},
        {"write#5:delay=0", MessageKind::writeBlock, 5, FaultAction::delayReply, 0ms},
        {"erase#1:refuse=1", MessageKind::eraseRange, 1, FaultAction::refuse, 0ms, 1},
        {"erase#01:drop", MessageKind::eraseRange, 1, FaultAction::drop},
    };
    for (const auto& c : cases) {
        const FaultList list = ParseFaultList(c.item);
        ASSERT_EQ(list.error, "") << c.item;
        // The size has to be asserted before faults[0] is touched, since indexing an empty vector
        // is undefined.
        ASSERT_EQ(list.faults.size(), 1u) << c.item;
        const emulator::Fault& f = list.faults[0];
        EXPECT_EQ(f.kind, c.kind) << c.item;
        EXPECT_EQ(f.action, c.action) << c.item;
        // The number after # becomes first, and count stays 1, so "write#150" concerns the 150th
        // write and no later one. A leading zero is harmless: "erase#01" gives 1.
        EXPECT_EQ(f.first, c.at) << c.item;
        EXPECT_EQ(f.count, 1u) << c.item;
        // Delay, status, comeBackAfter and byteIndex are compared just for the action that uses
        // them. The table's defaults are no claim about what the other actions leave in those
        // fields.
        if (c.action == FaultAction::delayReply) {
            EXPECT_EQ(f.delay, c.delay) << c.item;
        }
        if (c.action == FaultAction::refuse) {
            EXPECT_EQ(f.status, c.status) << c.item;
        }
        if (c.action == FaultAction::detach) {
            EXPECT_EQ(f.comeBackAfter, c.comeBack) << c.item;
        }
        if (c.action == FaultAction::corruptReceived) {
            // The first packed data byte of a WriteBlock: its CRC fails.
            EXPECT_EQ(f.byteIndex, 12u) << c.item;
        }
    }

    // A list keeps the order in which it was written: the write item is found at [1], and the
    // second erase at [2] with first equal to 2.
    const FaultList several = ParseFaultList("erase#1:refuse=5,write#3:corrupt-data,erase#2:drop");
    ASSERT_EQ(several.error, "");
    ASSERT_EQ(several.faults.size(), 3u);
    EXPECT_EQ(several.faults[1].kind, MessageKind::writeBlock);
    EXPECT_EQ(several.faults[2].first, 2u);

    // The string starts with one item and the loop appends numbers 2 to 64, giving exactly the 64
    // that are allowed. One more item turns the whole list into an error.
    std::string sixtyFour = "write#1:drop";
    for (int i = 2; i <= 64; ++i) sixtyFour += ",write#" + std::to_string(i) + ":drop";
    EXPECT_EQ(ParseFaultList(sixtyFour).faults.size(), 64u);
    EXPECT_EQ(ParseFaultList(sixtyFour + ",write#65:drop").error, "--faults: more than 64 faults");
}

TEST(CliFaults, AMalformedListNamesTheItemAtFault) {
    // Two numbers are chosen for their overflow. 4294967297 is 2^32 + 1 and would wrap to 1 in 32
    // bits; 18446744073709551621 is 2^64 + 5 and would wrap to 5 in 64 bits. Both results would be
    // in range, so the overflow itself must be noticed.
    const struct {
        const char* list;
        const char* error;
    } cases[] = {
        {"", "item 1 \"\": expected KIND#N:ACTION"},
        {"flash#1:drop", "item 1 \"flash#1:drop\": unknown kind"},
        {"Write#1:drop", "item 1 \"Write#1:drop\": unknown kind"},
        {"write1:drop", "item 1 \"write1:drop\": expected KIND#N:ACTION"},
        {"write#1", "item 1 \"write#1\": expected KIND#N:ACTION"},
        {"write#0:drop", "item 1 \"write#0:drop\": N must be from 1 to 1000000"},
        {"write#:drop", "item 1 \"write#:drop\": N must be from 1 to 1000000"},
        {"write#1000001:drop", "N must be from 1 to 1000000"},
        {"write#4294967297:drop", "N must be from 1 to 1000000"},
        {"write#-1:drop", "N must be from 1 to 1000000"},
        {"write#+1:drop", "N must be from 1 to 1000000"},
        {"write# 1:drop", "N must be from 1 to 1000000"},
        {"write#1x:drop", "N must be from 1 to 1000000"},
        {"write#1:", "unknown action"},
        {"write#1:lose", "unknown action"},
        {"write#1:drop ", "unknown action"},
        {"write#1:drop=1", "unknown action"},
        {"write#1:delay", "delay needs a value"},
        {"write#1:delay=", "the time must be from 0 to 600000 ms"},
        {"write#1:delay=600001", "the time must be from 0 to 600000 ms"},
        {"write#1:delay=5ms", "the time must be from 0 to 600000 ms"},
        {"write#1:detach=-5", "the time must be from 0 to 600000 ms"},
        {"write#1:refuse=0", "the status must be from 1 to 127"},
        {"write#1:refuse=128", "the status must be from 1 to 127"},
        {"write#1:refuse=18446744073709551621", "the status must be from 1 to 127"},
        {"write#1:refuse=5,", "item 2 \"\": expected KIND#N:ACTION"},
        {",write#1:drop", "item 1 \"\": expected KIND#N:ACTION"},
        {"write#1:drop,,erase#1:drop", "item 2 \"\": expected KIND#N:ACTION"},
        {"erase#1:corrupt-data", "item 1 \"erase#1:corrupt-data\": corrupt-data is for write only"},
        {"identity#1:corrupt-data", "corrupt-data is for write only"},
        {"write#1:drop,erase#2:explode", "item 2 \"erase#2:explode\": unknown action"},
        {"write#1:drop\x1b[2J", "item 1 \"write#1:drop?[2J\": unknown action"},
    };
    for (const auto& c : cases) {
        const FaultList list = ParseFaultList(c.list);
        // Some rows give the full message with item number and quoted text, others just its
        // reason, so the expected text is searched for within the error.
        EXPECT_NE(list.error.find(c.error), std::string::npos)
            << "\"" << c.list << "\" gave: " << list.error;
        // An error must leave no faults behind, even where earlier items were good.
        // "write#1:drop,erase#2:explode" fails at item 2, and its valid first item is dropped too.
        EXPECT_TRUE(list.faults.empty()) << c.list;
    }
}

TEST(CliProgress, BarPercentStepAndText) {
    // The last argument is the bar's width in cells. The percentage is padded to three places, so
    // the text after it doesn't shift between 0% and 100%. An empty step and an empty text add
    // nothing, not even blanks.
    EXPECT_EQ(FormatProgressLine(0, 921600, "", "", 10), "[..........]   0%");
    // 460800 of 921600 is one half: five of ten cells and 50%. The text is passed through as
    // given, with its trailing blank.
    EXPECT_EQ(FormatProgressLine(460800, 921600, "3/4", "Data transmit  460800 / 921600 ", 10),
              "[#####.....]  50%  3/4  Data transmit  460800 / 921600 ");
    EXPECT_EQ(FormatProgressLine(921600, 921600, "4/4", "", 10), "[##########] 100%  4/4");
    const struct {
        // A high of 0 gives 0 percent rather than a division by zero, and positions outside the
        // range are clamped to 0 or 100. 4095 of 4096 is about 99.98 percent and must show 99:
        // rounding down keeps 100 for a position that has reached the end.
        std::int64_t position, high;
        int percent;
    } cases[] = {{5, 0, 0}, {-3, 10, 0}, {11, 10, 100}, {4095, 4096, 99}, {921600, 921600, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPercent(c.position, c.high), c.percent) << c.position << "/" << c.high;
    }
}

TEST(CliTrace, LineFormat) {
    const std::uint8_t request[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    // Microseconds are written as milliseconds with three decimals, so 1234567 becomes 1234.567,
    // and the 7 below becomes 0.007 with its zeros filled in. The mark is > towards the device and
    // < towards the host, and the line brings its own newline.
    EXPECT_EQ(FormatTraceLine(1234567us, TraceDirection::toDevice, request),
              "1234.567 > F0 7E 00 06 01 F7\n");
    const std::uint8_t status[] = {0xF0, 0x5B, 0x00, 0x2C, 0x00, 0x0B, 0xF7};
    EXPECT_EQ(FormatTraceLine(7us, TraceDirection::toHost, status),
              "0.007 < F0 5B 00 2C 00 0B F7\n");
}

// Reads the lines of a trace without their time stamps.
std::vector<std::string> TraceLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The stamp contains no blank, so the first one ends it: "0.007 < F0" leaves "< F0". A
        // line without a blank is kept whole, so a malformed one shows up in the comparison.
        const auto space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

// A trace that cannot be written (a full disk) goes on taking lines without
// a word, and tells at its close, with the first failure.
TEST(CliTrace, AWriteThatFailsIsToldAtTheClose) {
    const struct {
        const char* what;
        // Null means an ordinary file in the temporary directory. /dev/full is a Linux device that
        // can be opened but fails writes with "no space left", so the failure comes after a
        // successful open.
        const char* path;
        bool written;
    } cases[] = {
        {"a file", nullptr, true},
        {"a full device", "/dev/full", false},
    };
    testing::TempDirectory dir;
    for (const auto& c : cases) {
        const std::string path = c.path != nullptr ? std::string(c.path) : dir / "trace.txt";
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) {
            // GTEST_SKIP leaves the whole test, not just this row. The ordinary file comes first
            // in the table, so it has been checked by the time a system without /dev/full skips.
            GTEST_SKIP() << "no " << path << " on this system";
        }
        SysExTrace trace(file);
        const std::uint8_t message[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
        trace.Record(TraceDirection::toDevice, message);
        trace.Record(TraceDirection::toHost, message);
        std::string error;
        // The two checks go together: Close returns true with an empty error, or false with a text
        // that says why.
        EXPECT_EQ(trace.Close(error), c.written) << c.what;
        EXPECT_EQ(error.empty(), c.written) << c.what << ": " << error;
    }
}

TEST(CliTrace, BothDirectionsAreWrittenAndASplitMessageIsOneLine) {
    testing::TempDirectory dir;
    const std::string path = dir / "trace.txt";
    midi::VirtualBus bus;
    emulator::EmulatedDevice device(bus, "KIVU RX Tandem Series");
    ASSERT_TRUE(device.Attach());
    {
        std::string error;
        // The trace is declared before the backend and the ports that refer to it, so it is
        // destroyed after them. The end of this block also ends the trace, before its file is read
        // below.
        SysExTrace trace(OpenOutputFile(path, error));
        TracingMidiBackend tracing(bus, trace);
        midi::MidiOutPort out(tracing);
        midi::MidiInPort in(tracing);
        in.deviceId = 0;
        ASSERT_EQ(out.Open(0), 1);
        ASSERT_EQ(in.Open(), 1);

        std::uint8_t request[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
        ASSERT_EQ(out.SendLong(request), 1);
        // The reply to the request has to be in the trace before the long message is sent, or the
        // order of lines checked below would be left to chance.
        ASSERT_TRUE(device.WaitUntilIdle(5s));
        // A long one is traced whole, as it was delivered.
        std::vector<std::uint8_t> longMessage(10'000, 0x11);
        // With F0 in front and F7 at the end, the 10000 bytes form one complete SysEx message,
        // which must therefore make one line.
        longMessage.front() = 0xF0;
        longMessage.back() = 0xF7;
        ASSERT_TRUE(device.SendRaw(longMessage));
        bus.Flush();
        in.Close();
        out.Close();
    }
    const std::vector<std::string> lines = TraceLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "> F0 7E 00 06 01 F7");
    // Twenty characters are the mark with its blank and six bytes of three characters each. The
    // rest of the reply is left open, so other identity details may change without breaking this
    // test.
    EXPECT_EQ(lines[1].substr(0, 20), "< F0 7E 00 06 02 5B ");
    // The mark and its blank take 2 characters and each byte takes 3, less the blank that doesn't
    // follow the last byte: 2 + 30000 - 1 = 30001.
    EXPECT_EQ(lines[2].size(), 2 + 10'000 * 3 - 1);
    EXPECT_EQ(lines[2].substr(0, 10), "< F0 11 11");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " 11 F7");
}

// A send is recorded once it has been made: one that did not leave (the
// device gone, aborted, out of time) is marked, never shown as sent.
TEST(CliTrace, ASendIsRecordedAsItEndedAndOneThatDidNotLeaveIsMarked) {
    enum class Setup { attached, unplugged, aborted, neverCompletes };
    const struct {
        const char* what;
        Setup setup;
        midi::SendResult result;
        const char* line;
    } cases[] = {
        {"sent", Setup::attached, midi::SendResult::sent, "> F0 7D 01 F7"},
        {"the device gone", Setup::unplugged, midi::SendResult::gone, ">! F0 7D 01 F7"},
        {"aborted", Setup::aborted, midi::SendResult::aborted, ">! F0 7D 01 F7"},
        {"out of time", Setup::neverCompletes, midi::SendResult::timedOut, ">! F0 7D 01 F7"},
    };
    testing::TempDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row reuses this path and expects exactly one line, so opening the file again must
        // discard what the row before it wrote.
        const std::string path = dir / "trace.txt";
        midi::VirtualBus bus;
        emulator::EmulatedDevice device(bus, "KIVU RX Tandem Series");
        ASSERT_TRUE(device.Attach());
        std::string error;
        SysExTrace trace(OpenOutputFile(path, error));
        TracingMidiBackend tracing(bus, trace);
        const std::unique_ptr<midi::OutputConnection> output = tracing.OpenOutput(0);
        ASSERT_NE(output, nullptr);
        // The device is unplugged, or the output aborted, only after the output has been opened.
        // The failure then meets a connection that exists, and not the opening of one.
        if (c.setup == Setup::unplugged) device.Detach();
        if (c.setup == Setup::aborted) output->Abort();
        bus.SetSendsNeverComplete(c.setup == Setup::neverCompletes);
        const std::uint8_t message[] = {0xF0, 0x7D, 0x01, 0xF7};
        // The deadline is 50 ms away. The row whose send never completes runs into it and ends as
        // timedOut, so it also sets how long that row takes.
        EXPECT_EQ(output->Send(message, midi::SendClock::now() + 50ms), c.result);
        ASSERT_TRUE(trace.Close(error)) << error;
        EXPECT_EQ(TraceLines(path), std::vector<std::string>{c.line});
    }
}

// A reply that arrives while its request's send has not yet ended still
// comes after the request in the file, and the stamps never go back.
TEST(CliTrace, LinesAfterASendInProgressWaitForItsEnd) {
    testing::TempDirectory dir;
    const std::string path = dir / "trace.txt";
    std::string error;
    SysExTrace trace(OpenOutputFile(path, error));
    const std::uint8_t request[] = {0xF0, 0x01, 0xF7};
    const std::uint8_t reply[] = {0xF0, 0x02, 0xF7};
    const std::uint8_t lost[] = {0xF0, 0x03, 0xF7};
    // BeginSend takes the message's place in the trace, and its ticket later tells EndSend which
    // send has ended, and whether it left.
    const SysExTrace::SendTicket first = trace.BeginSend(request);
    trace.Record(TraceDirection::toHost, reply);
    const SysExTrace::SendTicket second = trace.BeginSend(lost);
    // The second send ends before the first, yet its line has to wait as well: the oldest open
    // send holds back everything behind it.
    trace.EndSend(second, false);
    EXPECT_EQ(TraceLines(path), std::vector<std::string>{}) << "written before its send ended";
    // Ending the first send releases all three lines in the order they began, not the order they
    // ended. They can be read from the file at once, before the trace is closed.
    trace.EndSend(first, true);
    EXPECT_EQ(TraceLines(path),
              (std::vector<std::string>{"> F0 01 F7", "< F0 02 F7", ">! F0 03 F7"}));
    // A send that never ended by the close is not shown as sent.
    const SysExTrace::SendTicket unfinished = trace.BeginSend(request);
    (void)unfinished;
    // Closing doesn't wait for the open send: its line is written with the mark of one that did
    // not leave, which makes the fourth line.
    ASSERT_TRUE(trace.Close(error)) << error;
    const std::vector<std::string> lines = TraceLines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], ">! F0 01 F7");
    std::ifstream in(path);
    double previous = 0;
    for (std::string line; std::getline(in, line);) {
        // std::stod reads the number at the start of the line and stops at the blank, so the rest
        // needs no cutting off.
        const double stamp = std::stod(line);
        // Equal stamps are allowed, since two lines can fall within the same microsecond.
        EXPECT_GE(stamp, previous) << line;
        previous = stamp;
    }
}

}  // namespace
}  // namespace updater::shell::cli
