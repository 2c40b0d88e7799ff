// The command line's pieces: arguments, port choice, the progress line and
// the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDirectory.h"
#include "emulator/EmulatedDevice.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/cli/CliOptions.h"
#include "shell/cli/ProgressLine.h"
#include "shell/cli/SysExTrace.h"
#include "shell/cli/TracingMidiPlatform.h"

namespace updater::shell::cli {
namespace {

using namespace std::chrono_literals;

TEST(CliArguments, ParsesTheOptionsAndRefusesTheRest) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        bool emulate;
        bool list;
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
        ASSERT_EQ(parsed.error.empty(), c.ok) << what << ": " << parsed.error;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(parsed.options.emulate, c.emulate) << what;
        EXPECT_EQ(parsed.options.list, c.list) << what;
        EXPECT_EQ(parsed.options.in ? parsed.options.in->index : std::nullopt, c.inIndex) << what;
        EXPECT_EQ(parsed.options.out ? parsed.options.out->name : "", c.outName) << what;
        EXPECT_EQ(parsed.options.tracePath, c.trace) << what;
    }
    EXPECT_EQ(ParseArguments({"--x\x1b[2J"}).error, "unknown argument: --x?[2J");
}

TEST(CliArguments, APortIsChosenByNumberOrByItsExactName) {
    const std::vector<std::string> names = {"A", "KIVU RX Tandem Series", "B",
                                            "KIVU RX Tandem Series"};
    const struct {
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
    EXPECT_EQ(ParseArguments({"--in", "-1"}).options.in->name, "-1");
}

TEST(CliProgress, BarPercentStepAndText) {
    EXPECT_EQ(FormatProgressLine(0, 921600, "", "", 10), "[..........]   0%");
    EXPECT_EQ(FormatProgressLine(460800, 921600, "3/4", "Data transmit  460800 / 921600 ", 10),
              "[#####.....]  50%  3/4  Data transmit  460800 / 921600 ");
    EXPECT_EQ(FormatProgressLine(921600, 921600, "4/4", "", 10), "[##########] 100%  4/4");
    const struct {
        std::int64_t position, high;
        int percent;
    } cases[] = {{5, 0, 0}, {-3, 10, 0}, {11, 10, 100}, {4095, 4096, 99}, {921600, 921600, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPercent(c.position, c.high), c.percent) << c.position << "/" << c.high;
    }
}

TEST(CliTrace, LineFormat) {
    const std::uint8_t request[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    EXPECT_EQ(FormatTraceLine(1234567us, TraceDirection::toDevice, request),
              "1234.567 > F0 7E 00 06 01 F7\n");
    const std::uint8_t status[] = {0xF0, 0x5B, 0x00, 0x2C, 0x00, 0x0B, 0xF7};
    EXPECT_EQ(FormatTraceLine(7us, TraceDirection::toHost, status),
              "0.007 < F0 5B 00 2C 00 0B F7\n");
}

TEST(CliTrace, TheFileMustBeARegularFileReachedWithoutALink) {
    testing::TempDirectory dir;
    std::ofstream(dir / "old") << "old content that goes";
    symlink((dir / "target").c_str(), (dir / "link").c_str());
    mkdir((dir / "dir").c_str(), 0700);
    mkfifo((dir / "fifo").c_str(), 0600);
    const struct {
        std::string name;
        bool opens;
    } cases[] = {{"new", true}, {"old", true}, {"link", false}, {"dir", false}, {"fifo", false}};
    for (const auto& c : cases) {
        std::string error;
        std::FILE* file = OpenTraceFile(dir / c.name, error);
        EXPECT_EQ(file != nullptr, c.opens) << c.name << ": " << error;
        if (file != nullptr) {
            std::fclose(file);
            struct stat info {};
            ASSERT_EQ(stat((dir / c.name).c_str(), &info), 0);
            EXPECT_EQ(info.st_size, 0) << c.name << " is emptied";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// Reads the lines of a trace without their time stamps.
std::vector<std::string> TraceLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

TEST(CliTrace, BothDirectionsAreWrittenAndASplitMessageIsOneLine) {
    testing::TempDirectory dir;
    const std::string path = dir / "trace.txt";
    midi::VirtualBus bus;
    emulator::EmulatedDevice device(bus, "KIVU RX Tandem Series");
    ASSERT_TRUE(device.Attach());
    {
        std::string error;
        SysExTrace trace(OpenTraceFile(path, error));
        TracingMidiPlatform tracing(bus, trace);
        midi::MidiOutPort out(tracing);
        midi::MidiInPort in(tracing);
        in.deviceId = 0;
        ASSERT_EQ(out.Open(0), 1);
        ASSERT_EQ(in.Open(), 1);

        std::uint8_t request[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
        midi::MidiHeader header;
        header.data = request;
        header.bufferLength = sizeof request;
        ASSERT_EQ(out.SendLong(header), 1);
        ASSERT_TRUE(device.WaitUntilIdle(5s));
        // Longer than the input buffer, so it arrives in two pieces.
        std::vector<std::uint8_t> longMessage(10'000, 0x11);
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
    EXPECT_EQ(lines[1].substr(0, 20), "< F0 7E 00 06 02 5B ");
    EXPECT_EQ(lines[2].size(), 2 + 10'000 * 3 - 1);
    EXPECT_EQ(lines[2].substr(0, 10), "< F0 11 11");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " 11 F7");
}

}  // namespace
}  // namespace updater::shell::cli
