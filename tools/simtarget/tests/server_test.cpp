// Commands over frames: data phases in both directions, the packet-level faults,
// and the security gate as the host sees it.
#include "TargetRig.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

using namespace simtarget;
using namespace simtarget_test;

namespace
{
constexpr uint32_t kFree = 0x8000; // erased, unprotected flash
using Words = std::vector<std::string>;

// Each byte is 7 more than the one before, modulo 256: seed 3 gives 3, 10, 17 and so on. As 7 is
// odd, no value repeats within 256 bytes, so swapped or shifted chunks show up in a comparison.
Bytes pattern(size_t count, uint8_t seed)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    }
    return bytes;
}

// The flag tells the target that the host will send data frames after the first response.
// readCommand leaves it out because there the data flows the other way, and the target sets the
// flag in its own response.
Bytes writeCommand(uint32_t address, uint32_t count)
{
    return commandFrame(kCommandTag_WriteMemory, {address, count}, kCommandFlag_HasDataPhase);
}

Bytes readCommand(uint32_t address, uint32_t count)
{
    return commandFrame(kCommandTag_ReadMemory, {address, count});
}

// The host owes one ack for each response or data frame it receives, but none for the target's own
// acks. Reading 40 bytes takes four: the read response, two data frames and the final response.
Bytes acks(size_t count)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
    {
        bytes = concat({bytes, kAck});
    }
    return bytes;
}

// Joins the data frames in order and skips everything else, so the result does not depend on how
// the target split the bytes.
Bytes dataPayloads(const std::vector<WireItem> &items)
{
    Bytes bytes;
    for (const WireItem &item : items)
    {
        if (item.type == kFramingData)
        {
            bytes = concat({bytes, item.payload});
        }
    }
    return bytes;
}

// Reads the model directly instead of sending a command, so a check on a write does not rely on
// the read path being right.
Bytes modelBytes(const TargetModel &model, uint32_t address, uint32_t count)
{
    Bytes bytes(count);
    model.read(address, bytes.data(), count);
    return bytes;
}
} // namespace

TEST(DataPhase, WriteThenReadBackThroughFrames)
{
    TargetRig rig;
    rig.start();
    Bytes image = pattern(40, 3);
    // Data frames carry at most 32 bytes in these tests, so 40 bytes travel as 32 and 8.
    Bytes first(image.begin(), image.begin() + 32);
    Bytes rest(image.begin() + 32, image.end());
    // A response is described as tag, status and second word, with the tag and second word in hex.
    // "a0/0/4" is a generic response with status 0 to command 4; the first one opens the data
    // phase and the second reports its result.
    EXPECT_EQ(describe(rig.exchange(concat({writeCommand(kFree, 40), kAck, dataFrame(first), dataFrame(rest), kAck}))),
              (Words{"ack", "a0/0/4", "ack", "ack", "a0/0/4"}));
    EXPECT_EQ(modelBytes(*rig.model, kFree, 40), image);
    EXPECT_TRUE(rig.logged("data-phase-end received=40"));

    // Here the second word of the read response is the length: 0x28 is 40 bytes.
    std::vector<WireItem> items = rig.exchange(concat({readCommand(kFree, 40), acks(4)}));
    EXPECT_EQ(describe(items), (Words{"ack", "a3/0/28", "data:32", "data:8", "a0/0/3"}));
    EXPECT_EQ(dataPayloads(items), image);
    // The read response announces the data phase that follows it; the final one does not.
    EXPECT_EQ(items.at(1).payload.at(1), kCommandFlag_HasDataPhase);
    EXPECT_EQ(items.at(4).payload.at(1), 0);
}

// An empty frame from the host must not end the phase or move the write position: the eight bytes
// that follow still land at kFree. In the other direction an empty data frame does end a read, as
// the EndReadEarly case shows.
TEST(DataPhase, EmptyDataFrameInAWritePhaseIsAcknowledgedAndChangesNothing)
{
    TargetRig rig;
    rig.start();
    Bytes image = pattern(8, 5);
    EXPECT_EQ(describe(rig.exchange(concat({writeCommand(kFree, 8), kAck, dataFrame({}), dataFrame(image), kAck}))),
              (Words{"ack", "a0/0/4", "ack", "ack", "a0/0/4"}));
    EXPECT_EQ(modelBytes(*rig.model, kFree, 8), image);
}

TEST(DataPhase, ReceiveSbFileStoresTheImageInTheStateDirectory)
{
    TargetRig rig;
    rig.start();
    Bytes image = pattern(36, 9);
    Bytes first(image.begin(), image.begin() + 32);
    Bytes rest(image.begin() + 32, image.end());
    // The command's only parameter is the total length, 36, which tells the target when the phase
    // is over: after 32 and then 4 bytes.
    EXPECT_EQ(describe(rig.exchange(concat({commandFrame(kCommandTag_ReceiveSbFile, {36}, kCommandFlag_HasDataPhase),
                                            kAck, dataFrame(first), dataFrame(rest), kAck}))),
              (Words{"ack", "a0/0/8", "ack", "ack", "a0/0/8"}));
    std::ifstream file(rig.state.path() + "/received.sb", std::ios::binary);
    // A missing file yields no bytes, so this comparison also fails when nothing was stored.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), image);
}

TEST(DataPhase, AnnounceMoreSendsTheBytesThatFollow)
{
    TargetRig rig;
    // Faults and settings are filled in before start() throughout these tests; keep that order
    // when adding one.
    rig.faults.announceMore = 8;
    rig.start();
    std::vector<WireItem> items = rig.exchange(concat({readCommand(0x1FFF8000, 40), acks(4)}));
    // 40 requested plus 8 extra is 48, or 0x30, sent as 32 and 16. The surplus is real memory from
    // behind the requested range, not padding, which is why the next check reads 48 bytes from the
    // model.
    EXPECT_EQ(describe(items), (Words{"ack", "a3/0/30", "data:32", "data:16", "a0/0/3"}));
    EXPECT_EQ(dataPayloads(items), modelBytes(*rig.model, 0x1FFF8000, 48));
}

TEST(DataPhase, PingDropsAnUnfinishedWrite)
{
    TargetRig rig;
    rig.start();
    Bytes chunk = pattern(32, 1);
    // The ping arrives after 32 of the 64 bytes. The second chunk then comes outside any data
    // phase, so it has to be logged as unexpected and must not be written.
    rig.exchange(concat({writeCommand(kFree, 64), kAck, dataFrame(chunk), kPing, dataFrame(chunk)}));
    EXPECT_TRUE(rig.logged("data-phase-abandoned received=32 expected=64 by=ping"));
    EXPECT_TRUE(rig.logged("data-frame-unexpected"));
    // The second half must still hold 0xFF, the erased value. Nothing is claimed about the first
    // half, which arrived before the ping.
    EXPECT_EQ(modelBytes(*rig.model, kFree + 32, 32), Bytes(32, 0xFF));
}

// One scripted conversation: faults adjusts the settings before the target starts, host is
// everything the host sends, and expected is the full reply in the words of describe().
struct PhaseCase
{
    const char *name;
    std::function<void(FaultSettings &)> faults;
    Bytes host;
    Words expected;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; otherwise it
// would dump the struct as raw bytes.
void PrintTo(const PhaseCase &value, std::ostream *out)
{
    *out << value.name;
}

class PhaseCases : public ::testing::TestWithParam<PhaseCase>
{
};

TEST_P(PhaseCases, TargetSendsExactlyThis)
{
    TargetRig rig;
    GetParam().faults(rig.faults);
    rig.start();
    // The whole list is compared, so an extra frame from the target fails the case just as a
    // missing one does.
    EXPECT_EQ(describe(rig.exchange(GetParam().host)), GetParam().expected);
}

// Cases without a fault still need something to call, since calling an empty std::function throws.
const auto kNoFault = [](FaultSettings &) {};
const Bytes kChunk = pattern(32, 5);

// EndReadEarly announces 0x40 bytes, sends 16, then an empty data frame, and closes with status
// 10002. AnnounceLess promises 40 - 8 = 32 bytes, so it looks like a normal, shorter read. A
// refused command gets a single response and no data phase, while an accepted one of zero length
// gets both responses with no data between them. Some scripts hold more acks than needed; the
// spare ones must draw no reply.
INSTANTIATE_TEST_SUITE_P(
    Target, PhaseCases,
    ::testing::Values(
        PhaseCase{"EndReadEarly", [](FaultSettings &f) { f.endReadEarly = 16; }, concat({readCommand(kFree, 64), acks(4)}),
                  {"ack", "a3/0/40", "data:16", "data:0", "a0/10002/3"}},
        PhaseCase{"EndReadAtOnce", [](FaultSettings &f) { f.endReadEarly = 0; }, concat({readCommand(kFree, 64), acks(3)}),
                  {"ack", "a3/0/40", "data:0", "a0/10002/3"}},
        PhaseCase{"AnnounceLess", [](FaultSettings &f) { f.announceLess = 8; }, concat({readCommand(kFree, 40), acks(3)}),
                  {"ack", "a3/0/20", "data:32", "a0/0/3"}},
        PhaseCase{"EmptyRead", kNoFault, concat({readCommand(kFree, 0), acks(2)}), {"ack", "a3/0/0", "a0/0/3"}},
        PhaseCase{"RefusedReadHasNoDataPhase", kNoFault, concat({readCommand(0x70000000, 4), acks(2)}),
                  {"ack", "a3/10200/0"}},
        PhaseCase{"HostAbortsTheRead", kNoFault, concat({readCommand(kFree, 64), kAck, kAckAbort, kAck}),
                  {"ack", "a3/0/40", "data:32", "a0/10002/3"}},
        PhaseCase{"AckAbortSecondDataFrame", [](FaultSettings &f) { f.ackAbort = 2; },
                  concat({writeCommand(kFree, 64), kAck, dataFrame(kChunk), dataFrame(kChunk), kAck}),
                  {"ack", "a0/0/4", "ack", "abort", "a0/10002/4"}},
        PhaseCase{"RefusedWriteHasNoDataPhase", kNoFault, concat({writeCommand(kFree + 2, 32), kAck}),
                  {"ack", "a0/101/4"}},
        PhaseCase{"EmptyWriteAnswersTwice", kNoFault, concat({writeCommand(kFree, 0), acks(2)}),
                  {"ack", "a0/0/4", "a0/0/4"}},
        PhaseCase{"ResourceRead", kNoFault,
                  concat({commandFrame(kCommandTag_FlashReadResource, {0, 8, 1}), acks(3)}),
                  {"ack", "b0/0/8", "data:8", "a0/0/10"}},
        PhaseCase{"PingHostBeforeTheResponse", [](FaultSettings &f) { f.pingHost = 1; },
                  concat({commandFrame(kCommandTag_GetProperty, {kProperty_MaxPacketSize, 0}),
                          Bytes{0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0xAA, 0xEA}, kAck}),
                  {"ack", "ping", "a7/0/20"}},
        PhaseCase{"SilentJumpAnswersNothing", [](FaultSettings &f) { f.silentJump = true; },
                  concat({commandFrame(kCommandTag_Call, {kFree, 0}), kAck}), {"ack"}},
        PhaseCase{"JumpAnswersWithoutTheFault", kNoFault,
                  concat({commandFrame(kCommandTag_Execute, {kFree, 0, 0x20000000}), kAck}), {"ack", "a0/0/9"}},
        PhaseCase{"UnknownCommand", kNoFault, concat({commandFrame(0x33, {}), kAck}), {"ack", "a0/10000/33"}},
        PhaseCase{"MissingParameter", kNoFault, concat({commandFrame(kCommandTag_ReadMemory, {kFree}), kAck}),
                  {"ack", "a3/4/0"}}),
    [](const ::testing::TestParamInfo<PhaseCase> &info) { return info.param.name; });

// The target pings before it answers, so the script places the host's ping response between the
// command and the ack for the final response.
TEST(DataPhase, PingHostReadsTheHostsPingResponse)
{
    TargetRig rig;
    rig.faults.pingHost = 1;
    rig.start();
    rig.exchange(concat({commandFrame(kCommandTag_Reset, {}),
                         Bytes{0x5A, 0xA7, 0x00, 0x02, 0x01, 0x50, 0x00, 0x00, 0xAA, 0xEA}, kAck}));
    // The version is the four bytes after 5A A7 read with the lowest byte first: 00 02 01 50
    // becomes 0x50010200.
    EXPECT_TRUE(rig.logged("host-ping-response version=0x50010200 options=0x0 crc=ok"));
}

struct WrongTagCase
{
    const char *name;
    Bytes command;
    std::string expected;
};

void PrintTo(const WrongTagCase &value, std::ostream *out)
{
    *out << value.name;
}

class WrongTagCases : public ::testing::TestWithParam<WrongTagCase>
{
};

// The fault must fire once and then stay off, so the same rig is used for two commands. The ping
// in between clears any phase the first one left open, and the reset is then answered under its
// own tag, 0xb.
TEST_P(WrongTagCases, OnlyTheFirstCommandGetsTheWrongTag)
{
    TargetRig rig;
    rig.faults.wrongTag = true;
    rig.start();
    EXPECT_EQ(describe(rig.exchange(concat({GetParam().command, acks(2)}))), (Words{"ack", GetParam().expected}));
    std::vector<std::string> second = describe(rig.exchange(concat({kPing, commandFrame(kCommandTag_Reset, {}), kAck})));
    EXPECT_EQ(second, (Words{"pingresp", "ack", "a0/0/b"}));
}

// The wrong answer depends on the command. Those with a response type of their own get a different
// type, with a zero second word. Those answered by the generic a0 keep that type, but the response
// names the following command: erase-all is reported as 2, and the last command wraps round to 1.
INSTANTIATE_TEST_SUITE_P(
    Target, WrongTagCases,
    ::testing::Values(WrongTagCase{"ReadMemoryGetsAPropertyResponse", readCommand(kFree, 16), "a7/0/0"},
                      WrongTagCase{"GetPropertyGetsAReadResponse", commandFrame(kCommandTag_GetProperty, {1, 0}), "a3/0/0"},
                      WrongTagCase{"ReadOnceGetsAPropertyResponse", commandFrame(kCommandTag_FlashReadOnce, {0, 4}),
                                   "a7/0/0"},
                      WrongTagCase{"EraseAllNamesAnotherCommand", commandFrame(kCommandTag_FlashEraseAll, {0}), "a0/0/2"},
                      WrongTagCase{"LastCommandWrapsToTheFirst",
                                   commandFrame(kCommandTag_ConfigureQuadSpi, {1, 0x1FFF8000}), "a0/0/1"}),
    [](const ::testing::TestParamInfo<WrongTagCase> &info) { return info.param.name; });

// The parameters must be valid even for commands that are let through, because the test expects
// those to succeed, not merely to avoid a security refusal.
struct GateCase
{
    uint8_t tag;
    std::vector<uint32_t> params;
    bool refused;
};

// Without the conversion to int, a uint8_t would be printed as a character.
void PrintTo(const GateCase &value, std::ostream *out)
{
    *out << "tag " << int(value.tag);
}

class SecurityGate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(SecurityGate, SecuredTargetRefusesExactlyTheGuardedCommands)
{
    TargetRig rig;
    rig.settings.startSecure = true;
    rig.start();
    const GateCase &gate = GetParam();
    // These two commands take data from the host, so their frames carry the flag, just as
    // writeCommand() sets it.
    uint8_t flags = gate.tag == kCommandTag_WriteMemory || gate.tag == kCommandTag_ReceiveSbFile
                        ? kCommandFlag_HasDataPhase
                        : 0;
    // Three acks are enough for the longest exchange in the table. ReceiveSbFile with length 0,
    // for example, is an accepted transfer without data.
    std::vector<WireItem> items = rig.exchange(concat({commandFrame(gate.tag, gate.params, flags), acks(3)}));
    // Item 0 is the target's ack and item 1 its response. ASSERT stops the test here, since going
    // on would index past the end of a short reply.
    ASSERT_GE(items.size(), 2u);
    ASSERT_EQ(items[1].type, kFramingCommand);
    if (gate.refused)
    {
        EXPECT_EQ(static_cast<int32_t>(items[1].word(0)), kStatus_SecurityViolation);
    }
    else
    {
        EXPECT_EQ(static_cast<int32_t>(items[1].word(0)), kStatus_Success);
    }
}

// Each case starts its own rig, so the commands that lift security cannot affect the others. The
// disable case uses the target's default key, as no key is set here. Test names are built from the
// tag and must be unique, so a second case for the same tag needs a different naming scheme.
INSTANTIATE_TEST_SUITE_P(
    Target, SecurityGate,
    ::testing::Values(GateCase{kCommandTag_FlashEraseAll, {0}, true},
                      GateCase{kCommandTag_FlashEraseRegion, {kFree, 0x1000}, true},
                      GateCase{kCommandTag_ReadMemory, {kFree, 4}, true},
                      GateCase{kCommandTag_WriteMemory, {kFree, 4}, true},
                      GateCase{kCommandTag_FillMemory, {0x1FFF8000, 4, 0}, true},
                      GateCase{kCommandTag_FlashSecurityDisable, {0xA5C3E1F7, 0xB9D2846E}, false},
                      GateCase{kCommandTag_GetProperty, {kProperty_FlashSecurityState, 0}, false},
                      GateCase{kCommandTag_ReceiveSbFile, {0}, false},
                      GateCase{kCommandTag_Execute, {kFree, 0, 0x20000000}, true},
                      GateCase{kCommandTag_Call, {kFree, 0}, true},
                      GateCase{kCommandTag_Reset, {}, false},
                      GateCase{kCommandTag_SetProperty, {kProperty_VerifyWrites, 0}, false},
                      GateCase{kCommandTag_FlashEraseAllUnsecure, {}, false},
                      GateCase{kCommandTag_FlashProgramOnce, {0, 4, 1}, true},
                      GateCase{kCommandTag_FlashReadOnce, {0, 4}, true},
                      GateCase{kCommandTag_FlashReadResource, {0, 4, 0}, true},
                      GateCase{kCommandTag_ConfigureQuadSpi, {1, 0x1FFF8000}, true}),
    [](const ::testing::TestParamInfo<GateCase> &info) { return "Tag" + std::to_string(info.param.tag); });

// A refused read still answers with its own response type, a3, af or b0, and not with the generic
// a0. The second word is 0, as no data follows, so one ack completes each exchange.
TEST(Security, RefusalsUseTheResponseTypeTheHostWaitsFor)
{
    TargetRig rig;
    rig.settings.startSecure = true;
    rig.start();
    EXPECT_EQ(describe(rig.exchange(concat({readCommand(kFree, 4), kAck}))), (Words{"ack", "a3/10001/0"}));
    EXPECT_EQ(describe(rig.exchange(concat({commandFrame(kCommandTag_FlashReadOnce, {0, 4}), kAck}))),
              (Words{"ack", "af/10001/0"}));
    EXPECT_EQ(describe(rig.exchange(concat({commandFrame(kCommandTag_FlashReadResource, {0, 4, 0}), kAck}))),
              (Words{"ack", "b0/10001/0"}));
}

TEST(Security, OnlyTheRightKeyUnsecures)
{
    TargetRig rig;
    rig.settings.startSecure = true;
    rig.start();
    Bytes securityState = commandFrame(kCommandTag_GetProperty, {kProperty_FlashSecurityState, 0});
    // The first key word is right and the second wrong, which proves that both are compared. The
    // property then still reads 1, meaning secured.
    EXPECT_EQ(describe(rig.exchange(concat({commandFrame(kCommandTag_FlashSecurityDisable, {0xA5C3E1F7, 0}), kAck,
                                            securityState, kAck}))),
              (Words{"ack", "a0/10001/6", "ack", "a7/0/1"}));
    // The same rig accepts the right key after the failed attempt, so a wrong key does not lock
    // the target. The state becomes 0, and a read that was refused while secured now runs through
    // its whole data phase.
    EXPECT_EQ(describe(rig.exchange(concat({commandFrame(kCommandTag_FlashSecurityDisable, {0xA5C3E1F7, 0xB9D2846E}),
                                            kAck, securityState, kAck, readCommand(kFree, 4), acks(3)}))),
              (Words{"ack", "a0/0/6", "ack", "a7/0/0", "ack", "a3/0/4", "data:4", "a0/0/3"}));
}
