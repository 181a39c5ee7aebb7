// Packets over USB HID reports: the report layout both ways, the length checks of a
// report that lies, reports of an id the phase does not expect, a data phase the
// target ends early with its response, the host's abandon, and the report wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeHidDevice.h"
#include "orvo/DataPacket.h"
#include "orvo/HidPacketizer.h"
#include "orvo/MemoryCommands.h"
#include "orvo/PropertyCommands.h"

using namespace orvo;
using testsupport::BorrowedHidDevice;
using testsupport::FakeHidDevice;

namespace
{
typedef std::vector<uint8_t> Bytes;

// Twelve bytes: a four-byte header, then the status and the command tag as little-endian 32-bit
// words. A status of 0x2712 goes in as 12 27 00 00. The tests that read a response back count on
// this length.
Bytes genericResponse(uint32_t status, uint8_t commandTag)
{
    return Bytes{ kCommandTag_GenericResponse, 0, 0, 2, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                  static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24), commandTag, 0, 0, 0 };
}

// Values rise by one and wrap after 255, so bytes lost or swapped within a packet show up in a
// comparison. `first` lets one run go on where another stopped: counting(32) followed by
// counting(16, 32) equals counting(48).
Bytes counting(size_t count, uint8_t first = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

class HidPacketizerTest : public testing::Test
{
protected:
    // Each size counts the whole report: 36 is a 4-byte header, with the id in byte 0 and the
    // length in bytes 2 and 3, plus a packet of up to 32 bytes.
    explicit HidPacketizerTest(HidReportSizes sizes = HidReportSizes{ 36, 36, 36, 36 }) : m_device(sizes) {}

    // Built on first use and then kept. A loop that resets m_packetizer gets a fresh one on the
    // next call, over the same m_device. The 750 is the packet time-out that m_device.waits()
    // shows for each report awaited.
    HidPacketizer &packetizer()
    {
        if (!m_packetizer)
        {
            m_packetizer.reset(new HidPacketizer(std::unique_ptr<HidPeripheral>(new BorrowedHidDevice(m_device)), 750));
        }
        return *m_packetizer;
    }

    // The packet the packetizer read, or the error it raised.
    std::string readOutcome(packet_type_t type, Bytes &packet)
    {
        uint8_t *data = nullptr;
        uint32_t length = 0;
        try
        {
            // Failure comes two ways and both end as text: a time-out is returned as a status,
            // while a damaged or unexpected report is thrown. `packet` is left as it was in either
            // case, so a caller that checks its size must pass an empty one.
            const status_t status = packetizer().readPacket(&data, &length, type);
            if (status != kStatus_Success)
            {
                return "status " + std::to_string(status);
            }
        }
        catch (const std::runtime_error &e)
        {
            return e.what();
        }
        // Copied at once, so the test compares bytes of its own and not memory behind a pointer
        // the packetizer handed out.
        packet.assign(data, data + length);
        return "ok";
    }

    // Must stay declared before m_packetizer: members are destroyed in reverse order, so the
    // packetizer goes first, while the device it borrows still exists.
    FakeHidDevice m_device;
    std::unique_ptr<HidPacketizer> m_packetizer;
};

// The 12-byte command takes 4 + 12 = 16 bytes of its report and leaves 20 zeros; 32 bytes of data
// fill theirs to the last byte. Whole reports are compared, so a stray byte in the padding fails
// too.
TEST_F(HidPacketizerTest, APacketGoesOutAsItsReportZeroPaddedToTheDeclaredSize)
{
    const Bytes command = { 0x07, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8 };
    ASSERT_EQ(kStatus_Success, packetizer().writePacket(command.data(), 12, kPacketType_Command));
    const Bytes data = counting(32, 0x40);
    ASSERT_EQ(kStatus_Success, packetizer().writePacket(data.data(), 32, kPacketType_Data));
    ASSERT_EQ(2u, m_device.written().size());
    EXPECT_EQ(FakeHidDevice::report(kHidReport_CommandOut, command), m_device.written()[0]);
    EXPECT_EQ(FakeHidDevice::report(kHidReport_DataOut, data), m_device.written()[1]);
}

class HidPacketizerSizesTest : public HidPacketizerTest
{
protected:
    // The two output sizes differ from each other and from 36, so a fixed size, or the command's
    // size used for data, would fail. A three-byte packet gets 33 bytes of padding on report 1 and
    // 57 on report 2.
    HidPacketizerSizesTest() : HidPacketizerTest(HidReportSizes{ 40, 64, 36, 36 }) {}
};

TEST_F(HidPacketizerSizesTest, EachOutputReportTakesTheSizeItsDescriptorDeclares)
{
    const Bytes packet = { 1, 2, 3 };
    packetizer().writePacket(packet.data(), 3, kPacketType_Command);
    packetizer().writePacket(packet.data(), 3, kPacketType_Data);
    ASSERT_EQ(2u, m_device.written().size());
    EXPECT_EQ(FakeHidDevice::report(kHidReport_CommandOut, packet, 40), m_device.written()[0]);
    EXPECT_EQ(FakeHidDevice::report(kHidReport_DataOut, packet, 64), m_device.written()[1]);
}

TEST_F(HidPacketizerTest, AResponseComesOnReportThreeAndDataOnReportFour)
{
    const Bytes response = genericResponse(0, 0x07);
    m_device.queue(FakeHidDevice::report(kHidReport_CommandIn, response));
    m_device.queue(FakeHidDevice::report(kHidReport_DataIn, counting(32)));
    Bytes packet;
    EXPECT_EQ("ok", readOutcome(kPacketType_Command, packet));
    EXPECT_EQ(response, packet);
    EXPECT_EQ("ok", readOutcome(kPacketType_Data, packet));
    EXPECT_EQ(counting(32), packet);
}

TEST_F(HidPacketizerTest, EveryLengthEdgeIsReadOrRefusedWithoutReadingPastTheReport)
{
    // A packet may claim at most 32 bytes, or fewer if less follows the 4-byte header: a 10-byte
    // report allows 6, so a claim of 7 is refused. The error for the 40-byte report speaks of 37
    // bytes, one more than the declared 36. Length 0 is accepted for data but not for a response.
    const struct
    {
        const char *what;
        Bytes report;
        packet_type_t type;
        const char *outcome;
        size_t length;
    } cases[] = {
        { "a data report of length 0", FakeHidDevice::report(4, {}), kPacketType_Data, "ok", 0 },
        { "32 bytes", FakeHidDevice::report(4, counting(32)), kPacketType_Data, "ok", 32 },
        { "33 bytes in a longer report", FakeHidDevice::report(4, counting(33), 40), kPacketType_Data,
          "Error: damaged HID report (id 4): a packet of 33 bytes in a report of 37 bytes (at most 32).\n", 0 },
        { "a length beyond a short report", FakeHidDevice::report(4, counting(6), 10, 7), kPacketType_Data,
          "Error: damaged HID report (id 4): a packet of 7 bytes in a report of 10 bytes (at most 6).\n", 0 },
        { "a length of 0xFFFF", FakeHidDevice::report(3, genericResponse(0, 1), 36, 0xFFFF), kPacketType_Command,
          "Error: damaged HID report (id 3): a packet of 65535 bytes in a report of 36 bytes (at most 32).\n", 0 },
        { "a report too short for its header", Bytes{ 3, 0, 1 }, kPacketType_Command,
          "Error: damaged HID report (id 3): 3 bytes, too short for its header.\n", 0 },
        { "an empty response", FakeHidDevice::report(3, {}), kPacketType_Command,
          "Error: the target sent an empty response report (id 3).\n", 0 },
    };
    for (const auto &c : cases)
    {
        // A fresh packetizer for each case keeps an error in one from affecting the next. `packet`
        // starts empty too, which gives the length 0 expected of every refused report.
        m_packetizer.reset();
        m_device.queue(c.report);
        Bytes packet;
        EXPECT_EQ(c.outcome, readOutcome(c.type, packet)) << c.what;
        EXPECT_EQ(c.length, packet.size()) << c.what;
    }
}

TEST_F(HidPacketizerTest, AReportOfAnIdThePhaseDoesNotExpectEndsTheCommandNamingIt)
{
    const struct
    {
        Bytes report;
        packet_type_t type;
        const char *outcome;
    } cases[] = {
        { FakeHidDevice::report(4, counting(8)), kPacketType_Command,
          "Error: the target sent a data report (id 4) while a response was awaited.\n" },
        { FakeHidDevice::report(7, counting(8)), kPacketType_Command,
          "Error: the target sent a report of id 7 while a response was awaited.\n" },
        { FakeHidDevice::report(1, counting(8)), kPacketType_Data,
          "Error: the target sent a report of id 1 while data was awaited.\n" },
    };
    for (const auto &c : cases)
    {
        // The packetizer is kept from case to case here. Each error names a different id, so the
        // refused report must have been consumed, and the packetizer must still read after it has
        // thrown.
        m_device.queue(c.report);
        Bytes packet;
        EXPECT_EQ(c.outcome, readOutcome(c.type, packet));
    }
}

// With nothing queued a read returns kStatus_Timeout instead of throwing, and the second read
// waits on the device again for the full 750.
TEST_F(HidPacketizerTest, EachReportAwaitedWaitsThePacketTimeOutAndASilentBoardTimesOut)
{
    Bytes packet;
    EXPECT_EQ("status " + std::to_string(kStatus_Timeout), readOutcome(kPacketType_Command, packet));
    EXPECT_EQ("status " + std::to_string(kStatus_Timeout), readOutcome(kPacketType_Data, packet));
    EXPECT_EQ((std::vector<uint32_t>{ 750, 750 }), m_device.waits());
}

// A data phase as the commands run it, over the packetizer.
class HidDataPhaseTest : public HidPacketizerTest
{
protected:
    // The final response of an outgoing phase of `data`, and the bytes it counted.
    std::string send(DataPacket::DataProducer &producer, uint32_t &written)
    {
        DataPacket phase(&producer);
        // A response holds zero bytes, so the string is built from a range of 12; a plain C string
        // would end at the first zero. text() turns the expected bytes into a string the same way.
        const uint8_t *response = phase.sendTo(packetizer(), &written);
        return response ? std::string(response, response + 12) : std::string("no response");
    }

    static std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }
};

// Gives its data, then can no longer read any.
class FailingProducer : public DataPacket::DataProducer
{
public:
    // Promises more than it delivers: it claims 4096 bytes and always more to come, but hands out
    // only `readable` of them, then 0 a call. m_given never passes m_readable, so the subtraction
    // in getData can't wrap.
    explicit FailingProducer(uint32_t readable) : m_readable(readable), m_given(0) {}
    bool hasMoreData() const override { return true; }
    uint32_t getDataSize() const override { return 4096; }
    uint32_t getData(uint8_t *data, uint32_t size) override
    {
        const uint32_t count = std::min(size, m_readable - m_given);
        std::fill(data, data + count, 0xAB);
        m_given += count;
        return count;
    }

private:
    uint32_t m_readable;
    uint32_t m_given;
};

TEST_F(HidDataPhaseTest, AResponseInPlaceOfMoreDataEndsAnOutgoingPhaseCountingWhatWentOut)
{
    const Bytes refusal = genericResponse(kStatus_FlashProtectionViolation, 0x04);
    // The responder runs for each report written and finds that report already counted in
    // written(). An empty vector means the target stays silent. The third report is therefore
    // included in the 3 x 32 = 96 bytes counted, and the other 224 are never sent.
    m_device.respondWith([&](const Bytes &) {
        // The target refuses after the third data report.
        return m_device.written().size() == 3 ? std::vector<Bytes>{ FakeHidDevice::report(3, refusal) }
                                              : std::vector<Bytes>{};
    });
    DataPacket::HexDataProducer producer(counting(320));
    uint32_t written = 0;
    EXPECT_EQ(text(refusal), send(producer, written));
    EXPECT_EQ(96u, written);
    EXPECT_EQ(3u, m_device.written().size());
}

TEST_F(HidDataPhaseTest, AResponseInPlaceOfMoreDataEndsAnIncomingPhaseWithTheBytesReceived)
{
    const Bytes refusal = genericResponse(kStatus_FlashAccessError, 0x03);
    m_device.queue(FakeHidDevice::report(4, counting(32)));
    m_device.queue(FakeHidDevice::report(4, counting(16, 32)));
    m_device.queue(FakeHidDevice::report(3, refusal));
    struct Collector : DataPacket::DataConsumer
    {
        Bytes got;
        void processData(const uint8_t *data, uint32_t size) override { got.insert(got.end(), data, data + size); }
        void finalize() override {}
    } collector;
    DataPacket phase(&collector);
    // Goes in as the bytes announced and is brought down by what arrives: 256 - 32 - 16 = 208. The
    // short second report doesn't end the phase; the response on report 3 does.
    uint32_t remaining = 256;
    const uint8_t *response = phase.receiveFrom(packetizer(), &remaining);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(text(refusal), std::string(response, response + 12));
    EXPECT_EQ(counting(48), collector.got);
    EXPECT_EQ(208u, remaining);
}

TEST_F(HidDataPhaseTest, InputThatCanNoLongerBeReadIsAbandonedWithADataReportOfLengthZero)
{
    const Bytes abandoned = genericResponse(kStatus_AbortDataPhase, 0x04);
    // Only a data report with both length bytes zero is answered, so the abort response can reach
    // the phase only if the host really sent the empty report.
    m_device.respondWith([&](const Bytes &report) {
        const bool empty = report[0] == kHidReport_DataOut && report[2] == 0 && report[3] == 0;
        return empty ? std::vector<Bytes>{ FakeHidDevice::report(3, abandoned) } : std::vector<Bytes>{};
    });
    // 40 readable bytes make reports of 32, 8 and 0 bytes; the empty one adds nothing to the
    // count.
    FailingProducer producer(40);
    uint32_t written = 0;
    EXPECT_EQ(text(abandoned), send(producer, written));
    EXPECT_EQ(40u, written);
    ASSERT_EQ(3u, m_device.written().size());
    EXPECT_EQ(FakeHidDevice::report(kHidReport_DataOut, {}), m_device.written().back());
}

TEST_F(HidDataPhaseTest, AnInterruptedPhaseIsAbandonedBeforeTheInterruptionGoesOn)
{
    struct StoppedProducer : FailingProducer
    {
        StoppedProducer() : FailingProducer(4096) {}
        uint32_t getData(uint8_t *data, uint32_t size) override
        {
            // Two calls give 32 bytes each and the third throws, so two data reports are out by
            // then. The third one written must be the empty report, sent before the exception
            // leaves send(). No answer to it is set up, and the exception must still get out.
            if (++calls == 3)
            {
                throw std::runtime_error("stopped");
            }
            return FailingProducer::getData(data, size);
        }
        int calls = 0;
    } producer;
    uint32_t written = 0;
    EXPECT_THROW(send(producer, written), std::runtime_error);
    ASSERT_EQ(3u, m_device.written().size());
    EXPECT_EQ(FakeHidDevice::report(kHidReport_DataOut, {}), m_device.written().back());
}

TEST_F(HidDataPhaseTest, AFloodOfInputReportsEndsThePhaseAtTheFirstOneItDoesNotExpect)
{
    // Data the host never asked for, sent while the host writes: 64 reports, as many
    // as hidraw keeps.
    for (int i = 0; i < 64; ++i)
    {
        m_device.queue(FakeHidDevice::report(4, counting(32)));
    }
    DataPacket::HexDataProducer producer(counting(64));
    uint32_t written = 0;
    try
    {
        send(producer, written);
        FAIL() << "the flood went unnoticed";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_EQ(std::string("Error: the target sent a data report (id 4) while nothing was awaited.\n"), e.what());
    }
    EXPECT_EQ(0u, written);
    // Just one of the 64 was read: the phase stops there instead of draining or skipping the
    // queue, so a target that keeps sending can't hold it.
    EXPECT_EQ(63u, m_device.pending());
}

TEST_F(HidDataPhaseTest, DataBeyondTheAnnouncedCountIsNotTakenForTheFinalResponse)
{
    for (int i = 0; i < 10; ++i)
    {
        m_device.queue(FakeHidDevice::report(4, counting(32)));
    }
    struct Sink : DataPacket::DataConsumer
    {
        void processData(const uint8_t *, uint32_t) override {}
        void finalize() override {}
    } sink;
    DataPacket phase(&sink);
    // 64 bytes are two reports, so the third one read stands where the final response belongs, and
    // its id of 4 raises the error. That leaves 10 - 3 = 7 queued, and `remaining` at 0 although
    // the call threw.
    uint32_t remaining = 64;
    try
    {
        phase.receiveFrom(packetizer(), &remaining);
        FAIL() << "a data report passed for the response";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_EQ(std::string("Error: the target sent a data report (id 4) while a response was awaited.\n"),
                  e.what());
    }
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ(7u, m_device.pending());
}

// A device that never stops sending the same report, once the reports a command
// needs to begin are read: each command ends, with its error or a status, after a
// bounded number of reads, never looping on what keeps coming.
class EndlessDeviceTest : public HidPacketizerTest
{
protected:
    // mkstemp creates the file as well as its name; the descriptor is closed at once because
    // ReadMemory is given the path. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        char pattern[] = "/tmp/navrix-endless-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        m_file = pattern;
    }
    void TearDown() override { unlink(m_file.c_str()); }

    // What the command ended with: its error, or the status it recorded.
    std::string outcome(Command &command)
    {
        try
        {
            if (!command.init())
            {
                return "init failed";
            }
            command.sendTo(packetizer());
        }
        catch (const std::runtime_error &e)
        {
            return e.what();
        }
        // The first response value is the status. Having no values gets a text of its own, so an
        // end without a status can't pass for status 0.
        const uint32_vector_t &values = *command.getResponseValues();
        return values.empty() ? "no status" : "status " + std::to_string(values[0]);
    }

    std::string m_file;
};

TEST_F(EndlessDeviceTest, EachCommandEndsAfterBoundedReads)
{
    // The second word is 0x100, the 256 bytes ReadMemory asks for below, which come to 8 reports
    // of 32 bytes.
    const Bytes readMemoryOk = { kCommandTag_ReadMemoryResponse, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0 };
    const struct
    {
        const char *command;
        Bytes endless;
        const char *outcome;
    } cases[] = {
        // Data beyond the 256 bytes asked for is no final response.
        { "read-memory", FakeHidDevice::report(4, counting(32)),
          "Error: the target sent a data report (id 4) while a response was awaited.\n" },
        // The first empty one ends the phase; the next is no final response either.
        { "read-memory", FakeHidDevice::report(4, {}),
          "Error: the target sent a data report (id 4) while a response was awaited.\n" },
        // The first response ends the phase early and is its final response.
        { "read-memory", FakeHidDevice::report(3, genericResponse(0, 0x03)), "status 0" },
        { "read-memory", FakeHidDevice::report(9, counting(8)),
          "Error: the target sent a report of id 9 while data was awaited.\n" },
        { "write-memory", FakeHidDevice::report(4, counting(32)),
          "Error: the target sent a data report (id 4) while nothing was awaited.\n" },
        { "write-memory", FakeHidDevice::report(3, genericResponse(0, 0x04)), "status 0" },
        { "write-memory", FakeHidDevice::report(9, counting(8)),
          "Error: the target sent a report of id 9 while nothing was awaited.\n" },
        { "get-property", FakeHidDevice::report(4, counting(32)),
          "Error: the target sent a data report (id 4) while a response was awaited.\n" },
        { "get-property", FakeHidDevice::report(3, genericResponse(0, 0x07)), "status 0" },
    };
    for (const auto &c : cases)
    {
        // The packetizer goes before the device it borrows is replaced. The new device has no
        // endless report and no waits from the last case, so the bound below counts one command's
        // reads alone.
        m_packetizer.reset();
        m_device = FakeHidDevice();
        std::unique_ptr<Command> command;
        const std::string name = c.command;
        if (name == "read-memory")
        {
            m_device.queue(FakeHidDevice::report(3, readMemoryOk));
            command.reset(new ReadMemory(0x1FFF8000, 256, m_file));
        }
        else if (name == "write-memory")
        {
            m_device.queue(FakeHidDevice::report(3, genericResponse(0, 0x04)));
            // 512 hex digits are 256 bytes, as many as read-memory asks for, so one bound fits
            // both commands.
            command.reset(new WriteMemory({ "write-memory", "0x1FFF8000", "{{" + std::string(512, 'a') + "}}" }));
        }
        else
        {
            // Nothing is queued ahead for this command: its very first read meets the endless
            // report.
            command.reset(new GetProperty(kProperty_CurrentVersion));
        }
        m_device.repeatForever(c.endless);
        // Byte 2 holds the low byte of the length, which tells apart the two read-memory cases of
        // id 4, one of 32 bytes and one empty.
        const std::string what = name + " with endless reports of id " + std::to_string(c.endless[0]) +
                                 " and length " + std::to_string(c.endless[2]);
        EXPECT_EQ(c.outcome, outcome(*command)) << what;
        // The response, 256 bytes in 8 data reports, the final response: no more.
        EXPECT_LE(m_device.waits().size(), 10u) << what;
    }
}
} // namespace
