// Several devices on one command line (--all), asking before writing
// (--check) and the events for scripts (--json), in process against emulated
// devices with the times scaled down.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DialogRig.h"
#include "PackageFlash.h"
#include "PackageResource.h"
#include "emulator/EmulatedDevice.h"
#include "midi/virtual/VirtualBus.h"
#include "shell/PortScan.h"
#include "shell/cli/CommandLineRun.h"
#include "shell/cli/DeviceDiscovery.h"

#ifndef _WIN32
#include <unistd.h>

#include "TempDirectory.h"
#include "shell/slots/LockFileDeviceLocks.h"
#endif

namespace updater::shell::cli {
namespace {

using namespace std::chrono_literals;
using emulator::DeviceMode;
using emulator::EmulatedDevice;
using emulator::Fault;
using emulator::MessageKind;

// A set of emulated devices on one virtual bus, with the output and error text of a run kept in
// string streams. A test sets faults and policies first, calls AttachAll, then builds a run from
// Setup and looks at what the devices received. The setup works on the rig's own bus and streams,
// so the rig has to outlive the run.
struct DevicesRig {
    explicit DevicesRig(int count, DeviceMode mode = DeviceMode::update) {
        for (int n = 1; n <= count; ++n) {
            // Instance numbers start at 1. The name at index 2 is the one the tests look ports up
            // by: "KIVU RX Tandem Series" for the first device, "KIVU RX Tandem Series (2)" for
            // the second.
            devices.push_back(std::make_unique<EmulatedDevice>(bus, ExpectedPortNames(n)[2]));
            devices.back()->SetMode(mode);
            devices.back()->SetRestartTiming({10ms, 30ms});
        }
    }
    bool AttachAll() {
        for (auto& device : devices) {
            if (!device->Attach()) {
                return false;
            }
        }
        return true;
    }
    CommandLineSetup Setup() {
        CommandLineSetup setup{bus,        bus,   1,
                               {},         {},    out,
                               err,        false, ScaledDown(DialogTiming{}, testing::timeDivisor)};
        setup.all = true;
        // This limit is not scaled with the dialog times; it stays far above the devices' restart
        // times, so a busy machine does not fail a test.
        setup.restartTimeout = 10s;
        return setup;
    }

    // Declared before the devices, which are built on it, so it is destroyed after them.
    midi::VirtualBus bus;
    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    std::ostringstream out;
    std::ostringstream err;
};

// The ending recorded for a port. An empty result means no ending: either the run has none for
// that device, as with a held slot, or no outcome carries the name.
std::optional<RunEnding> EndingOf(const CommandLineRun& run, const std::string& port) {
    for (const DeviceOutcome& outcome : run.Outcomes()) {
        if (outcome.device.name == port) {
            return outcome.ending;
        }
    }
    return std::nullopt;
}

TEST(CliDevices, FindsEachDeviceOfTheSeriesByItsNamePairedByName) {
    const std::vector<std::string> in = {"Other", "KIVU RX Tandem Series (3)",
                                         "KIVU RX Tandem Series", "USB Audio Device (2)"};
    const std::vector<std::string> out = {"KIVU RX Tandem Series", "KIVU RX Tandem Series (3)",
                                          "USB Audio Device (2)", "KIVU RX Tandem Series (4)"};
    // Results come in instance order, not list order. The in and out fields are positions in the
    // two lists: instance 1 is third among the inputs and first among the outputs, so 2 and 0.
    const std::vector<FoundDevice> found = FindDevices(in, out);
    ASSERT_EQ(found.size(), 3u) << "(4) has no input";
    EXPECT_EQ(found[0].name, "KIVU RX Tandem Series");
    EXPECT_EQ(found[0].in, 2);
    EXPECT_EQ(found[0].out, 0);
    EXPECT_EQ(found[1].instance, 2);
    EXPECT_EQ(found[1].name, "USB Audio Device (2)");
    EXPECT_EQ(found[2].instance, 3);
    EXPECT_EQ(found[2].in, 1);
    EXPECT_EQ(found[2].out, 1);
}

// Each case: three devices, something done to them, how each ends and the
// program's status.
TEST(CliDevices, EveryDeviceEndsOnItsOwnAndTheStatusSaysWhetherAllCompleted) {
    // The rows differ in the devices' mode, in what is done to them and in which slots are held. A
    // device that fails must not stop the others, so the first device completes in every row.
    const struct {
        const char* what;
        DeviceMode mode;
        std::function<void(DevicesRig&)> setUp;
        std::vector<int> heldSlots;
        std::vector<std::optional<RunEnding>> endings;  // per device, in name order
        ExitStatus status;
        // Sends no device received: a device that is gone is sent nothing more.
        int sendsIntoNothing = 0;
    } cases[] = {
        {"all complete", DeviceMode::update, [](DevicesRig&) {}, {},
         {RunEnding::completed, RunEnding::completed, RunEnding::completed},
         ExitStatus::completed},
        {"one refuses its version", DeviceMode::update,
         [](DevicesRig& r) {
             r.devices[1]->SetVersionPolicy(emulator::VersionPolicy::refuseAll, 0);
         },
         {},
         {RunEnding::completed, RunEnding::versionRefused, RunEnding::completed},
         ExitStatus::someCompleted},
        {"one unplugged while writing", DeviceMode::update,
         [](DevicesRig& r) {
             // The third device vanishes at the fifth write block. That one send reaches nobody,
             // which is the 1 at the end of this row; the run then waits in vain and ends in a
             // time-out.
             r.devices[2]->AddFault(Fault::Detach(MessageKind::writeBlock).At(5));
         },
         {},
         {RunEnding::completed, RunEnding::completed, RunEnding::timeOutError2},
         ExitStatus::someCompleted, 1},
        {"all restart together", DeviceMode::normal, [](DevicesRig&) {}, {},
         {RunEnding::completed, RunEnding::completed, RunEnding::completed},
         ExitStatus::completed},
        {"a slot held by another copy", DeviceMode::update, [](DevicesRig&) {}, {2},
         {RunEnding::completed, std::nullopt, RunEnding::completed}, ExitStatus::someCompleted},
    };
    for (const auto& c : cases) {
        DevicesRig rig(3, c.mode);
        c.setUp(rig);
        ASSERT_TRUE(rig.AttachAll()) << c.what;
        CommandLineSetup setup = rig.Setup();
        // Stands for the slot claim between program copies: a slot in heldSlots is refused, as if
        // another copy had it. With {2} the second device gets no ending and no message.
        setup.claimSlot = [&](int slot) {
            return std::find(c.heldSlots.begin(), c.heldSlots.end(), slot) == c.heldSlots.end();
        };
        CommandLineRun run(setup);
        EXPECT_EQ(run.Run(), c.status) << c.what << "\n" << rig.out.str() << rig.err.str();
        ASSERT_EQ(run.Outcomes().size(), 3u) << c.what;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string port = ExpectedPortNames(static_cast<int>(i) + 1)[2];
            EXPECT_EQ(EndingOf(run, port), c.endings[i]) << c.what << ": " << port;
            const bool completed = c.endings[i] == RunEnding::completed;
            // Compared with completed in both directions: a device that finished must hold the
            // whole package, and one that failed or was skipped must not.
            EXPECT_EQ(updater::testing::FlashHoldsPackage(*rig.devices[i], FindPackageResource()),
                      completed)
                << c.what << ": " << port;
            if (completed) {
                // Its own run alone: one finish, no block of another's run.
                EXPECT_EQ(rig.devices[i]->Received().CountOf(MessageKind::finishUpdate), 1u)
                    << c.what << ": " << port;
            }
        }
        std::size_t received = 0;
        for (const auto& device : rig.devices) {
            received += device->Received().Size();
        }
        // Sends counted on the bus less the messages the devices got. Zero shows nothing was sent
        // to an absent device; the unplugged row allows the one block that was lost.
        EXPECT_EQ(rig.bus.Count(midi::BusOperation::outputSend) - static_cast<int>(received),
                  c.sendsIntoNothing)
            << c.what;
        if (!c.heldSlots.empty()) {
            EXPECT_EQ(rig.devices[1]->Received().Size(), 0u) << "nothing sent to a held slot's";
        }
        EXPECT_NE(rig.out.str().find("exit status " + std::to_string(ToInt(c.status))),
                  std::string::npos)
            << c.what;
    }
}

#ifndef _WIN32
// Where the system lets several programs open one port, the device lock is
// what keeps a second copy of ours off a device: refused before it opens or
// sends anything, with the in-use sentence.
TEST(CliDevices, ADeviceAnotherCopyHoldsIsRefusedEvenWhenItsPortsAreShared) {
    // Declared first, so the directory is still there while the two lock objects below use it.
    // Both work on the same directory and so stand for two copies of the program.
    testing::TempDirectory dir;
    auto locks = std::make_unique<LockFileDeviceLocks>(OpenSlotDirectory(dir.Path().c_str(), getuid()));
    auto otherCopysLocks =
        std::make_unique<LockFileDeviceLocks>(OpenSlotDirectory(dir.Path().c_str(), getuid()));
    DevicesRig rig(1);
    // With shared ports the bus itself would let a second program in, so the refusal has to come
    // from the lock.
    rig.bus.SetMultiClient(true);
    ASSERT_TRUE(rig.AttachAll());
    const std::string port = ExpectedPortNames(1)[2];
    auto otherCopysLock = otherCopysLocks->TryLock(port);
    ASSERT_NE(otherCopysLock, nullptr);
    CommandLineSetup setup = rig.Setup();
    setup.all = false;
    setup.deviceLocks = locks.get();
    CommandLineRun run(setup);
    EXPECT_EQ(run.Run(), ExitStatus::cannotStart);
    EXPECT_NE(rig.err.str().find("The MIDI device \"" + port +
                                 "\" is in use: another MIDI program holds it"),
              std::string::npos)
        << rig.err.str();
    EXPECT_EQ(rig.devices[0]->Received().Size(), 0u);
    EXPECT_EQ(rig.bus.Count(midi::BusOperation::outputOpen), 0);

    // Let go, the same run completes, and lets go of it at its end.
    otherCopysLock.reset();
    CommandLineRun again(setup);
    EXPECT_EQ(again.Run(), ExitStatus::completed) << rig.err.str();
    // Both run objects still exist here, so a lock that can be taken shows that Run itself gave it
    // back, not a destructor.
    EXPECT_NE(otherCopysLocks->TryLock(port), nullptr);
}
#endif

// A check run asks the device whether it accepts the version and stops there. Status and ending
// give the answer: completed with checked when it would take the update, wouldNotUpdate with
// versionRefused when not. The message counts show one version question and no start or erase, and
// the device stays in normal mode.
TEST(CliDevices, CheckAsksEverythingBeforeTheStartAndWritesNothing) {
    const struct {
        const char* what;
        std::function<void(EmulatedDevice&)> setUp;
        ExitStatus status;
        std::optional<RunEnding> ending;
    } cases[] = {
        {"would take it", [](EmulatedDevice&) {}, ExitStatus::completed, RunEnding::checked},
        {"refuses the version",
         [](EmulatedDevice& d) { d.SetVersionPolicy(emulator::VersionPolicy::refuseAll, 0); },
         ExitStatus::wouldNotUpdate, RunEnding::versionRefused},
    };
    for (const auto& c : cases) {
        DevicesRig rig(1, DeviceMode::normal);
        c.setUp(*rig.devices[0]);
        ASSERT_TRUE(rig.AttachAll());
        CommandLineSetup setup = rig.Setup();
        setup.all = false;
        setup.check = true;
        CommandLineRun run(setup);
        EXPECT_EQ(run.Run(), c.status) << c.what << "\n" << rig.err.str();
        EXPECT_EQ(run.Outcomes().at(0).ending, c.ending) << c.what;
        const auto& received = rig.devices[0]->Received();
        EXPECT_EQ(received.CountOf(MessageKind::checkVersion), 1u) << c.what;
        EXPECT_EQ(received.CountOf(MessageKind::startUpdate), 0u) << c.what;
        EXPECT_EQ(received.CountOf(MessageKind::eraseRange), 0u) << c.what;
        EXPECT_EQ(rig.devices[0]->Mode(), DeviceMode::normal) << c.what << ": not restarted";
        EXPECT_NE(rig.out.str().find("Device: model 0x000E (family 0x012C); boot tag"),
                  std::string::npos)
            << c.what << "\n" << rig.out.str();
    }
}

// A small JSON reader: enough to tell a valid document and pick top-level
// fields of an object.
class Json {
  public:
    // Keeps a view, not a copy: the text must outlive the reader, as line does in the loop of the
    // test below.
    explicit Json(std::string_view text) : text_(text) {}
    // Parses one object; its top-level fields as raw text by name.
    bool Object(std::map<std::string, std::string>& fields) {
        Skip();
        if (!Eat('{')) return false;
        Skip();
        if (Eat('}')) return AtEnd();
        // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
        // refused.
        do {
            Skip();
            std::string name;
            if (!String(&name)) return false;
            Skip();
            if (!Eat(':')) return false;
            Skip();
            // The raw text keeps a string's quotes, which is why the test below compares ports and
            // endings with the quotes included. A name met twice keeps its last value.
            const std::size_t start = pos_;
            if (!Value()) return false;
            fields[name] = std::string(text_.substr(start, pos_ - start));
            Skip();
        } while (Eat(','));
        // Anything but spaces and tabs after the closing brace makes the line invalid, so two
        // objects on one line fail.
        return Eat('}') && AtEnd();
    }

  private:
    bool AtEnd() {
        Skip();
        return pos_ == text_.size();
    }
    void Skip() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool Eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Reads a quoted string from the current position. With out given, plain characters are copied
    // there; escapes are checked and skipped, not decoded. With a null out the string is just
    // passed over.
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            const char c = text_[pos_++];
            // JSON wants control characters escaped, so a raw one makes the string invalid. The
            // cast keeps bytes of 0x80 and up, negative where char is signed, from counting as
            // control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (pos_ >= text_.size()) return false;
                const char e = text_[pos_++];
                if (e == 'u') {
                    if (pos_ + 4 > text_.size()) return false;
                    pos_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            } else if (out != nullptr) {
                *out += c;
            }
        }
        return Eat('"');
    }
    // Accepts a string, true, false, null or a plain number, and leaves pos_ just behind it.
    // Nested objects and arrays are refused, and so is an exponent: in 1e5 reading stops at the e,
    // and Object then finds neither a comma nor a brace.
    bool Value() {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') return String(nullptr);
        for (const char* word : {"true", "false", "null"}) {
            if (text_.substr(pos_).rfind(word, 0) == 0) {
                pos_ += std::string_view(word).size();
                return true;
            }
        }
        const std::size_t start = pos_;
        Eat('-');
        while (pos_ < text_.size() &&
               ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.')) {
            ++pos_;
        }
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

TEST(CliDevices, JsonHasOneValidObjectPerLineWithTheSchemasFields) {
    DevicesRig rig(2, DeviceMode::normal);
    // Every send of the first erase refused: a transfer error.
    for (std::uint32_t send = 1; send <= 7; ++send) {
        rig.devices[1]->AddFault(Fault::Refuse(MessageKind::eraseRange, 5).At(send));
    }
    ASSERT_TRUE(rig.AttachAll());
    CommandLineSetup setup = rig.Setup();
    setup.json = true;
    CommandLineRun run(setup);
    EXPECT_EQ(run.Run(), ExitStatus::someCompleted);

    std::istringstream lines(rig.out.str());
    std::string line;
    std::map<std::string, int> events;
    std::map<std::string, std::string> ended;  // port -> ending
    std::string finishedStatus;
    int progressLines = 0;
    while (std::getline(lines, line)) {
        // Fresh for each line, so a field of the line before cannot hide a missing one. The
        // operator [] used below gives an empty text for an absent name, which matches none of the
        // expected values.
        std::map<std::string, std::string> fields;
        ASSERT_TRUE(Json(line).Object(fields)) << line;
        EXPECT_EQ(fields["schema"], "1") << line;
        ASSERT_TRUE(fields.count("event")) << line;
        const std::string quoted = fields["event"];
        const std::string event = quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
        ++events[event];
        if (event != "finished" && event != "problem") {
            EXPECT_TRUE(fields.count("device") && fields.count("port")) << line;
        }
        if (event == "progress") {
            ++progressLines;
            for (const char* name : {"section", "section_done", "section_total", "done", "total",
                                     "fraction", "seconds_left"}) {
                EXPECT_TRUE(fields.count(name)) << name << " in " << line;
            }
        }
        if (event == "ended") {
            ended[fields["port"]] = fields["ending"];
            EXPECT_TRUE(fields.count("status") && fields.count("seconds") && fields.count("text"))
                << line;
        }
        if (event == "finished") {
            finishedStatus = fields["status"];
        }
    }
    EXPECT_EQ(ended["\"KIVU RX Tandem Series\""], "\"completed\"");
    EXPECT_EQ(ended["\"KIVU RX Tandem Series (2)\""], "\"transferError\"");
    EXPECT_EQ(finishedStatus, std::to_string(ToInt(ExitStatus::someCompleted)));
    // Both devices begin in normal mode, so each has to restart before its update.
    EXPECT_EQ(events["waiting_for_restart"], 2);
    // Not to unplug, once each plan began; that it is safe, once completed.
    EXPECT_EQ(events["notice"], 3);
    EXPECT_EQ(events["device"], 4) << "each device, before and after its restart";
    EXPECT_GT(progressLines, 10);
    EXPECT_LT(progressLines, 600) << "a line per percent, not per block";
    // The report for people went to the error stream.
    EXPECT_NE(rig.err.str().find("Version update completed."), std::string::npos);
}

}  // namespace
}  // namespace updater::shell::cli
