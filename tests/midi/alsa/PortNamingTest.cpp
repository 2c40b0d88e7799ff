/*
 * Checks how a flat list of sequencer ports becomes the names a user picks from, and how a picked
 * index is turned back into an address. ListPorts filters by client and direction, orders by
 * address, names each port after its client or itself, numbers clients of one name and cuts what
 * is too long. ResolveListedPort then takes that earlier list, an index and what the port looks
 * like now, and gives an address only if they still agree. The ports are plain values built by
 * hand, so no sequencer is needed.
 */
#include "midi/alsa/PortNaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater::midi::alsa {
namespace {

constexpr int kOwnClient = 128;

// Both flags default to true, so a port made without them belongs in the input list and the output
// list alike. Readable puts a port among the inputs, since we read from it, and writable puts it
// among the outputs.
SeqPortInfo Port(int client, int port, std::string clientName, std::string portName,
                 bool readable = true, bool writable = true) {
    return {{client, port}, std::move(clientName), std::move(portName), readable, writable};
}

// Keeps the list's order, so comparing the result checks order as well as names. Addresses are
// lost here; tests that need them look at the list itself.
std::vector<std::string> Names(const std::vector<ListedPort>& list) {
    std::vector<std::string> names;
    for (const ListedPort& port : list) names.push_back(port.name);
    return names;
}

// Our own "MIDI IN" is writable, because others send to it, and so would show up among the
// outputs; "MIDI OUT" would show up among the inputs. Leaving out our client therefore has to be
// checked in both directions.
std::vector<SeqPortInfo> SystemAndOwn() {
    return {Port(0, 0, "System", "Timer"), Port(0, 1, "System", "Announce"),
            Port(kOwnClient, 0, "KIVU RX-14 Tandem System v1.20 Updater", "MIDI IN", false, true),
            Port(kOwnClient, 1, "KIVU RX-14 Tandem System v1.20 Updater", "MIDI OUT", true,
                 false)};
}

TEST(PortNaming, LeavesOutTheSystemClientAndOurOwn) {
    std::vector<SeqPortInfo> ports = SystemAndOwn();
    ports.push_back(Port(20, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"));
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              std::vector<std::string>{"KIVU RX Tandem Series"});
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::output, kOwnClient)),
              std::vector<std::string>{"KIVU RX Tandem Series"});
}

// Each client has one port, so the client's name is what appears. "Hidden" offers neither
// direction and must be in neither list.
TEST(PortNaming, EachDirectionHoldsOnlyPortsOfferedForIt) {
    const std::vector<SeqPortInfo> ports = {
        Port(20, 0, "Keyboard", "Keyboard out", true, false),
        Port(21, 0, "Synth", "Synth in", false, true),
        Port(22, 0, "Hidden", "Hidden port", false, false),
    };
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              std::vector<std::string>{"Keyboard"});
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::output, kOwnClient)),
              std::vector<std::string>{"Synth"});
}

// What decides is the number of ports offered in the direction asked for, not the client's total:
// client 24 has two ports, yet only one is writable.
TEST(PortNaming, ClientWithSeveralPortsOfADirectionNamesThemByPort) {
    // Two inputs, one output: the inputs by port name, the output by client.
    const std::vector<SeqPortInfo> ports = {
        Port(24, 0, "Interface", "Interface MIDI 1", true, true),
        Port(24, 1, "Interface", "Interface MIDI 2", true, false),
    };
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              (std::vector<std::string>{"Interface MIDI 1", "Interface MIDI 2"}));
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::output, kOwnClient)),
              std::vector<std::string>{"Interface"});
}

// Numbers follow the client numbers and not the order of enumeration: 20 keeps the bare name, 28
// gets " (2)" and 36, though enumerated first, gets " (3)". Client 24 has another name and uses up
// no number.
TEST(PortNaming, ClientsOfOneNameAreNumberedInClientOrder) {
    // Enumerated out of order, and with a client of another name in between.
    const std::vector<SeqPortInfo> ports = {
        Port(36, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"),
        Port(20, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"),
        Port(24, 0, "f_midi", "f_midi"),
        Port(28, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"),
    };
    const auto list = ListPorts(ports, PortDirection::output, kOwnClient);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"KIVU RX Tandem Series", "f_midi",
                                                     "KIVU RX Tandem Series (2)",
                                                     "KIVU RX Tandem Series (3)"}));
    ASSERT_EQ(list.size(), 4u);
    // The names alone would not show which device got which number, so the addresses are checked
    // too.
    EXPECT_EQ(list[2].address, (SeqAddress{28, 0}));
    EXPECT_EQ(list[3].address, (SeqAddress{36, 0}));
}

// Clients have to be counted before the direction filter. Counted after it, client 21 would have
// the bare name as an input and " (2)" as an output, and one device would go by two names.
TEST(PortNaming, NumberOfAClientIsTheSameInBothLists) {
    // The first client of the name offers no input; the second is still
    // " (2)" in the input list, as in the output list.
    const std::vector<SeqPortInfo> ports = {
        Port(20, 0, "KIVU RX Tandem Series", "out only", false, true),
        Port(21, 0, "KIVU RX Tandem Series", "both", true, true),
    };
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              std::vector<std::string>{"KIVU RX Tandem Series (2)"});
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::output, kOwnClient)),
              (std::vector<std::string>{"KIVU RX Tandem Series", "KIVU RX Tandem Series (2)"}));
}

// The suffix counts clients, not ports: 21 is the second client named "Interface", so both of its
// ports get " (2)".
TEST(PortNaming, SuffixAlsoFollowsPortNamesOfMultiPortClients) {
    const std::vector<SeqPortInfo> ports = {
        Port(20, 0, "Interface", "Interface MIDI 1"), Port(20, 1, "Interface", "Interface MIDI 2"),
        Port(21, 0, "Interface", "Interface MIDI 1"), Port(21, 1, "Interface", "Interface MIDI 2"),
    };
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              (std::vector<std::string>{"Interface MIDI 1", "Interface MIDI 2",
                                        "Interface MIDI 1 (2)", "Interface MIDI 2 (2)"}));
}

// The port scan's names hold 39 bytes. A USB product string may be longer
// (up to 63 bytes on the sequencer), and UTF-8: a cut name still ends
// between characters and keeps the instance number the scan looks for.
TEST(PortNaming, LongNamesAreCutBetweenCharactersAndKeepTheirSuffix) {
    // 36 bytes of ASCII, then "é" (2 bytes) and "音" (3 bytes): 41 bytes.
    const std::string longName = "KIVU RX Tandem Series Interface ABCD\xC3\xA9\xE9\x9F\xB3";
    // Guards the worked numbers below: 36 + 2 + 3 bytes is over the limit of 39, so even the first
    // name, which has no suffix, must be cut.
    ASSERT_EQ(longName.size(), 41u);
    const std::vector<SeqPortInfo> ports = {
        Port(20, 0, longName, "port"),
        Port(21, 0, longName, "port"),
    };
    EXPECT_EQ(Names(ListPorts(ports, PortDirection::input, kOwnClient)),
              (std::vector<std::string>{
                  // 36 + 2 bytes fit; the 3-byte character would not.
                  "KIVU RX Tandem Series Interface ABCD\xC3\xA9",
                  // " (2)" takes 4 bytes: 35 are left, "D" is the last to fit.
                  "KIVU RX Tandem Series Interface ABC (2)",
              }));
}

// The order is by number, not by name: "Midi Through" at 14 comes before "A" at 20. Within client
// 30, port 0 comes before port 2 although it was enumerated later.
TEST(PortNaming, PortsAreOrderedByClientThenPort) {
    const std::vector<SeqPortInfo> ports = {
        Port(30, 2, "B", "B 2"), Port(14, 0, "Midi Through", "Midi Through Port-0"),
        Port(30, 0, "B", "B 0"), Port(20, 0, "A", "A 0")};
    const auto list = ListPorts(ports, PortDirection::input, kOwnClient);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].address, (SeqAddress{14, 0}));
    EXPECT_EQ(list[1].address, (SeqAddress{20, 0}));
    EXPECT_EQ(list[2].address, (SeqAddress{30, 0}));
    EXPECT_EQ(list[3].address, (SeqAddress{30, 2}));
}

class ResolveListedPortTest : public ::testing::Test {
  protected:
    // Stands for the list as it was read earlier: index 0 is client 20 and index 1 is client 24,
    // listed with " (2)". Their client and port names are the same, so only the address tells the
    // two devices apart.
    std::vector<ListedPort> list = ListPorts(
        {Port(20, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1"),
         Port(24, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1")},
        PortDirection::output, kOwnClient);
};

// The port's present client name has no " (2)", unlike its listed name, so a plain comparison of
// those two would wrongly refuse a port that has not changed.
TEST_F(ResolveListedPortTest, IndexOpensThePortItNamedWhenTheListWasRead) {
    const auto now = Port(24, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1");
    EXPECT_EQ(ResolveListedPort(list, 1, now, PortDirection::output), (SeqAddress{24, 0}));
}

TEST_F(ResolveListedPortTest, GoneOrReplacedPortFailsInsteadOfOpeningAnother) {
    struct Case {
        const char* what;
        int index;
        // Holds nothing when the port no longer exists.
        std::optional<SeqPortInfo> now;
    };
    // The list has two entries, so 2 and -1 lie just outside the valid indexes. In the last row
    // both names match entry 0 and only the address differs; accepting it would open the other
    // device of the same name.
    const Case cases[] = {
        {"port gone", 0, std::nullopt},
        {"another client took the number", 0, Port(20, 0, "Other", "Other port")},
        {"renamed port", 0, Port(20, 0, "KIVU RX Tandem Series", "another port")},
        {"no longer writable", 0,
         Port(20, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1", true, false)},
        {"index past the list", 2, Port(20, 0, "KIVU RX Tandem Series", "x")},
        {"negative index", -1, Port(20, 0, "KIVU RX Tandem Series", "x")},
        {"other address answered", 0,
         Port(24, 0, "KIVU RX Tandem Series", "KIVU RX Tandem Series MIDI 1")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveListedPort(list, c.index, c.now, PortDirection::output), std::nullopt)
            << c.what;
    }
}

}  // namespace
}  // namespace updater::midi::alsa
