#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScriptedPacketizer.h"
#include "TestBytes.h"
#include "orvo/DataPacket.h"
#include "orvo/Progress.h"

using namespace orvo;
using testsupport::counting;
using testsupport::FakeClock;
using testsupport::LogCapture;
using testsupport::readBytes;

namespace
{
typedef std::vector<uint8_t> bytes_t;

// Copies the half-open range [from, from + count). The caller must keep from + count within the
// vector, as nothing is clamped here. The casts are there because iterator arithmetic takes a
// signed offset.
bytes_t slice(const bytes_t &bytes, size_t from, size_t count)
{
    return bytes_t(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// A scratch directory, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/datapacket_test.XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    std::string write(const std::string &name, const bytes_t &bytes) const
    {
        // The stream is a temporary that dies at the end of this statement, which flushes and
        // closes it. The file is therefore complete on disk when its path is returned.
        std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// Keeps what it is given, and how often the phase was closed.
class RecordingConsumer : public DataPacket::DataConsumer
{
public:
    void processData(const uint8_t *data, uint32_t size) override { bytes.insert(bytes.end(), data, data + size); }
    void finalize() override { ++finalized; }
    bytes_t bytes;
    int finalized = 0;
};

// Claims data it can never deliver, like a file whose reads fail. It gives up after
// many calls so that a phase which keeps asking fails the test instead of hanging it.
class StuckProducer : public DataPacket::DataProducer
{
public:
    bool hasMoreData() const override { return calls < 1000; }
    // A size other than zero keeps this from looking like an empty producer, so the phase really
    // asks for data.
    uint32_t getDataSize() const override { return 64; }
    uint32_t getData(uint8_t *, uint32_t) override
    {
        ++calls;
        return 0;
    }
    int calls = 0;
};

// ---------------------------------------------------------------- command packets

TEST(CommandPacketTest, HeaderThenLittleEndianParameters)
{
    // The packet is a four-byte header followed by four bytes per parameter. Header byte 0 is the
    // first constructor argument, byte 1 the second, byte 2 is zero and byte 3 counts the
    // parameters, so no parameters give 4 bytes and four give 4 + 4 * 4 = 20.
    CommandPacket none(11, 0);
    ASSERT_EQ(none.getSize(), 4u);
    EXPECT_EQ(bytes_t(none.getData(), none.getData() + 4), (bytes_t{ 11, 0, 0, 0 }));

    CommandPacket one(1, 0, 0x01020304u);
    ASSERT_EQ(one.getSize(), 8u);
    EXPECT_EQ(bytes_t(one.getData(), one.getData() + 8), (bytes_t{ 1, 0, 0, 1, 4, 3, 2, 1 }));

    // The zero as third parameter checks that a parameter counts because it was passed, not
    // because of its value: the count byte is still 4 and four zero bytes keep its place before
    // the last one.
    CommandPacket four(4, kCommandFlag_HasDataPhase, 0x11223344u, 0xAABBCCDDu, 0, 0xFFFFFFFFu);
    ASSERT_EQ(four.getSize(), 20u);
    EXPECT_EQ(bytes_t(four.getData(), four.getData() + 20),
              (bytes_t{ 4, 1, 0, 4, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                        0xFF }));
}

TEST(CommandPacketTest, SendsOneCommandPacketAndReturnsTheResponsePayload)
{
    ScriptedPacketizer packetizer;
    packetizer.queueGenericResponse(0, 3);
    CommandPacket request(3, 0, 0x1000, 64);

    const uint8_t *response = request.sendCommandGetResponse(packetizer);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response[0], kCommandTag_GenericResponse);
    EXPECT_EQ(readPacketAs<GenericResponsePacket>(response).commandTag, 3u);
    ASSERT_EQ(packetizer.written().size(), 1u);
    EXPECT_EQ(packetizer.written()[0].type, kPacketType_Command);
    // Four header bytes and two parameters of four bytes each.
    EXPECT_EQ(packetizer.written()[0].bytes.size(), 12u);
}

TEST(CommandPacketTest, WriteFailureReadsNothing)
{
    LogCapture log;
    ScriptedPacketizer packetizer;
    packetizer.failCommandWrite(0, kStatus_Fail);
    // A reply is waiting on purpose, so that a read count of zero shows the call gave up after the
    // failed write and not that there was nothing to read.
    packetizer.queueGenericResponse(0, 3);
    CommandPacket request(3, 0);

    EXPECT_EQ(request.sendCommandGetResponse(packetizer), nullptr);
    EXPECT_TRUE(log.contains(Logger::kError, "sendCommandGetResponse.writePacket error 1.\n")) << log.text();
    EXPECT_EQ(packetizer.readCount(), 0u);
}

TEST(CommandPacketTest, ReadFailureGivesNull)
{
    LogCapture log;
    ScriptedPacketizer packetizer;
    packetizer.queueFailure(kStatus_Timeout);
    CommandPacket request(3, 0);

    EXPECT_EQ(request.sendCommandGetResponse(packetizer), nullptr);
    EXPECT_TRUE(log.contains(Logger::kError, "sendCommandGetResponse.readPacket error 5.\n")) << log.text();
}

// ---------------------------------------------------------------- producers

struct HexCase
{
    const char *text;
    bytes_t bytes;
};

class HexProducerTest : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexProducerTest, KeepsHexDigitsInPairs)
{
    DataPacket::HexDataProducer producer;
    EXPECT_EQ(producer.initFromString(GetParam().text), GetParam().bytes.size());
    EXPECT_EQ(producer.getDataSize(), GetParam().bytes.size());
    // The buffer is larger than every case needs, then shrunk to the count getData returns, so a
    // producer that hands out too few or too many bytes fails the comparison.
    bytes_t out(64);
    out.resize(producer.getData(out.data(), static_cast<uint32_t>(out.size())));
    EXPECT_EQ(out, GetParam().bytes);
    EXPECT_FALSE(producer.hasMoreData());
}

// Characters that are not hex digits are skipped, not rejected: a space or comma does not affect
// the pairing, upper and lower case are equal, and text without a single hex digit gives an empty
// producer.
INSTANTIATE_TEST_SUITE_P(Texts, HexProducerTest,
                         ::testing::Values(HexCase{ "{{11 22 33 44}}", { 0x11, 0x22, 0x33, 0x44 } },
                                           HexCase{ "{{11223344}}", { 0x11, 0x22, 0x33, 0x44 } },
                                           HexCase{ "{{aB,cD}}", { 0xAB, 0xCD } },
                                           // The x is dropped and the odd last digit stands alone.
                                           HexCase{ "{{0x11}}", { 0x01, 0x01 } }, HexCase{ "{{1}}", { 0x01 } },
                                           HexCase{ "{{}}", {} }, HexCase{ "{{zz}}", {} }));

TEST(HexProducer, HandsOutChunksNoLargerThanAsked)
{
    // counting(5) holds the values 0 to 4. The first request for four bytes gets 0 to 3, the
    // second gets only the 4 that is left, and a request after the end returns 0 and is no error.
    DataPacket::HexDataProducer producer(counting(5));
    uint8_t chunk[4] = {};
    EXPECT_EQ(producer.getData(chunk, 4), 4u);
    EXPECT_EQ(chunk[3], 3);
    EXPECT_TRUE(producer.hasMoreData());
    EXPECT_EQ(producer.getData(chunk, 4), 1u);
    EXPECT_EQ(chunk[0], 4);
    EXPECT_EQ(producer.getData(chunk, 4), 0u);
}

TEST(BufferProducer, HandsOutTheBytesItWasGivenInChunksNoLargerThanAsked)
{
    const bytes_t data = counting(5, 0x10);
    DataPacket::BufferDataProducer producer(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(producer.getDataSize(), 5u);
    uint8_t chunk[4] = {};
    EXPECT_EQ(producer.getData(chunk, 4), 4u);
    EXPECT_EQ(bytes_t(chunk, chunk + 4), counting(4, 0x10));
    EXPECT_TRUE(producer.hasMoreData());
    EXPECT_EQ(producer.getData(chunk, 4), 1u);
    EXPECT_EQ(chunk[0], 0x14);
    EXPECT_FALSE(producer.hasMoreData());
    EXPECT_EQ(producer.getData(chunk, 4), 0u);
    EXPECT_FALSE(producer.endedEarly());

    // An empty vector may hold no storage at all.
    DataPacket::BufferDataProducer empty(nullptr, 0);
    EXPECT_FALSE(empty.hasMoreData());
    EXPECT_EQ(empty.getData(chunk, 4), 0u);
}

TEST(BufferConsumer, KeepsEveryByteInOrder)
{
    DataPacket::BufferDataConsumer consumer(64);
    const bytes_t data = counting(40);
    consumer.processData(data.data(), 32);
    consumer.processData(data.data() + 32, 8);
    consumer.finalize();
    EXPECT_EQ(consumer.getData(), data);
}

TEST(FileProducer, SizeZeroMeansTheWholeFileAndAGivenSizeIsKept)
{
    LogCapture log;
    TempDir dir;
    const std::string path = dir.write("in.bin", counting(40));

    DataPacket::FileDataProducer whole;
    ASSERT_TRUE(whole.init(path, 0));
    EXPECT_EQ(whole.getDataSize(), 40u);
    EXPECT_TRUE(log.contains(Logger::kInfo, "Preparing to send 40 (0x28) bytes to the target.\n")) << log.text();

    DataPacket::FileDataProducer declared;
    ASSERT_TRUE(declared.init(path, 30));
    EXPECT_EQ(declared.getDataSize(), 30u);
    ASSERT_TRUE(declared.init(path, 40));
    EXPECT_EQ(declared.getDataSize(), 40u);
}

// Announcing more than the file holds would leave the target waiting for bytes that
// never come; it is refused before anything is sent.
TEST(FileProducer, SizeBeyondTheFileIsRefused)
{
    LogCapture log;
    TempDir dir;
    const std::string path = dir.write("in.bin", counting(16));
    DataPacket::FileDataProducer producer;
    EXPECT_FALSE(producer.init(path, 17));
    EXPECT_TRUE(log.contains(Logger::kError,
                             "Error: input data file '" + path + "' holds 16 bytes, fewer than the 17 to write\n"))
        << log.text();
    EXPECT_FALSE(producer.hasMoreData());
    EXPECT_FALSE(producer.init(dir.write("empty.bin", {}), 64));
}

TEST(FileProducer, MissingFileIsReported)
{
    LogCapture log;
    DataPacket::FileDataProducer producer;
    EXPECT_FALSE(producer.init("/nonexistent/in.bin", 0));
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot open input data file '/nonexistent/in.bin'\n"))
        << log.text();
    // A failed init leaves the producer without data.
    EXPECT_FALSE(producer.hasMoreData());
}

// ---------------------------------------------------------------- outgoing phase

class OutgoingPhaseTest : public ::testing::Test
{
protected:
    // Runs the phase; the final response is a generic success unless the test queued otherwise.
    const uint8_t *run(DataPacket::DataProducer &producer)
    {
        DataPacket dataPacket(&producer, progress);
        return dataPacket.sendTo(packetizer, &written);
    }

    LogCapture log;
    ScriptedPacketizer packetizer;
    uint32_t written = 12345;
    ProgressListener *progress = nullptr;
};

TEST_F(OutgoingPhaseTest, HexProducerIsCutInto32BytePackets)
{
    struct
    {
        // 33 bytes leave a last packet of one byte, while exactly 32 must give one packet and no
        // empty one after it. 65 adds a second full packet before the remainder.
        size_t size;
        std::vector<uint32_t> packets;
    } cases[] = { { 33, { 32, 1 } }, { 32, { 32 } }, { 65, { 32, 32, 1 } } };
    for (const auto &c : cases)
    {
        // The packetizer records everything written to it, so each case needs its own or the
        // packet sizes of earlier cases would be counted again.
        ScriptedPacketizer fresh;
        fresh.queueGenericResponse(0, 4);
        const bytes_t data = counting(c.size);
        DataPacket::HexDataProducer producer(data);
        DataPacket dataPacket(&producer);

        EXPECT_NE(dataPacket.sendTo(fresh, &written), nullptr);
        EXPECT_EQ(fresh.dataPacketSizes(), c.packets) << c.size;
        EXPECT_EQ(written, c.size);
        bytes_t sent;
        // Joins the payloads in the order they were written, which catches lost, repeated or
        // swapped chunks that the sizes alone would not show.
        for (const auto &packet : fresh.writtenOfType(kPacketType_Data))
        {
            sent.insert(sent.end(), packet.bytes.begin(), packet.bytes.end());
        }
        EXPECT_EQ(sent, data);
        EXPECT_EQ(fresh.pendingReplies(), 0u);
    }
}

TEST_F(OutgoingPhaseTest, DeclaredSizeSmallerThanTheFileLimitsWhatIsSent)
{
    TempDir dir;
    const bytes_t data = counting(100);
    DataPacket::FileDataProducer producer;
    ASSERT_TRUE(producer.init(dir.write("in.bin", data), 8));
    packetizer.queueGenericResponse(0, 4);

    EXPECT_NE(run(producer), nullptr);
    ASSERT_EQ(packetizer.dataPacketSizes(), std::vector<uint32_t>{ 8 });
    EXPECT_EQ(packetizer.writtenOfType(kPacketType_Data)[0].bytes, slice(data, 0, 8));
    EXPECT_EQ(written, 8u);
}

// A file that shrinks after its length was announced ends at its new end; the
// target still waits for the rest, so no final response is waited for.
TEST_F(OutgoingPhaseTest, FileThatShrinksWhileSentEndsEarlyWithoutWaiting)
{
    TempDir dir;
    const std::string path = dir.write("in.bin", counting(100));
    DataPacket::FileDataProducer producer;
    ASSERT_TRUE(producer.init(path, 0));
    ASSERT_EQ(0, truncate(path.c_str(), 40));
    packetizer.queueGenericResponse(0, 4); // would be taken if the phase waited

    EXPECT_EQ(run(producer), nullptr);
    EXPECT_EQ(packetizer.dataPacketSizes(), (std::vector<uint32_t>{ 32, 8 }));
    EXPECT_EQ(written, 40u);
    EXPECT_TRUE(producer.endedEarly());
    EXPECT_EQ(packetizer.pendingReplies(), 1u) << "no final response read";
    EXPECT_TRUE(log.contains(Logger::kError, "Error: input ended early, after 40 bytes\n")) << log.text();
    EXPECT_FALSE(log.contains("Error: cannot read input data file\n")) << log.text();
}

TEST_F(OutgoingPhaseTest, EmptyProducerSendsNoDataAndReadsTheFinalResponse)
{
    TempDir dir;
    DataPacket::FileDataProducer producer;
    ASSERT_TRUE(producer.init(dir.write("empty.bin", {}), 0));
    packetizer.queueGenericResponse(0, 4);

    EXPECT_NE(run(producer), nullptr);
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_EQ(written, 0u);
}

TEST_F(OutgoingPhaseTest, AbortStopsSendingButTheFinalResponseIsRead)
{
    DataPacket::HexDataProducer producer(counting(100));
    // The index counts from zero, so the first packet is accepted and the second refused. The
    // third and fourth, which 100 bytes would need, must not be tried.
    packetizer.failDataWrite(1, kStatus_AbortDataPhase);
    packetizer.queueGenericResponse(kStatusRomLdrSignature, 8);

    const uint8_t *response = run(producer);
    // The result is not null even though the response carries a failure status. A caller has to
    // read the status from the packet, as null means only that no response arrived.
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(readPacketAs<GenericResponsePacket>(response).status, static_cast<uint32_t>(kStatusRomLdrSignature));
    EXPECT_EQ(packetizer.dataPacketSizes(), (std::vector<uint32_t>{ 32, 32 }));
    EXPECT_EQ(written, 32u); // the refused packet does not count
    EXPECT_TRUE(log.contains(Logger::kError, "Data phase write aborted by status 0x2712 kStatus_AbortDataPhase\n"))
        << log.text();
}

TEST_F(OutgoingPhaseTest, ProducerThatDeliversNothingEndsThePhase)
{
    StuckProducer producer;
    packetizer.queueGenericResponse(0, 4);

    EXPECT_NE(run(producer), nullptr);
    // The producer still claims to have data, so hasMoreData alone cannot end the loop. A getData
    // that returns 0 has to end it at the first call, and the final response is read nonetheless.
    EXPECT_EQ(producer.calls, 1);
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot read input data file\n")) << log.text();
}

TEST_F(OutgoingPhaseTest, OnlyARegularFileOfAtMostFourGibibytesIsAnnounced)
{
    TempDir dir;
    // The length is 2^32 + 16. Cut down to 32 bits it would become 16, so a size check made after
    // narrowing would let this file through as a tiny one.
    const std::string sparse = dir.path() + "/big.bin";
    {
        // truncate needs an existing file. The stream creates an empty one and closes it at the
        // end of the block.
        std::ofstream create(sparse, std::ios::binary);
    }
    // Sparse: 4 GiB and 16 bytes long, yet it takes no room on the disk.
    ASSERT_EQ(0, truncate(sparse.c_str(), 0x100000010LL));
    struct Case
    {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.path(), "Error: cannot open input data file '" + dir.path() + "'\n"},
        {"/dev/null", "Error: cannot open input data file '/dev/null'\n"},
        {sparse, "Error: input data file '" + sparse + "' is larger than 4 GiB\n"},
    };
    for (const Case &c : cases)
    {
        // Without this, a message logged by an earlier case would still be in the capture while a
        // later one is checked.
        log.clear();
        DataPacket::FileDataProducer producer;
        EXPECT_FALSE(producer.init(c.path, 0)) << c.path;
        EXPECT_TRUE(log.contains(Logger::kError, c.error)) << log.text();
    }
}

TEST_F(OutgoingPhaseTest, UnreadableFileEndsThePhase)
{
    // A regular file by its type, but every read of a process's own memory at
    // address 0 fails.
    DataPacket::FileDataProducer producer;
    // The size is given because this file reports a length of 0. Asking for the whole file would
    // make the phase empty, and no read would be attempted.
    ASSERT_TRUE(producer.init("/proc/self/mem", 8));
    packetizer.queueGenericResponse(0, 4);

    EXPECT_NE(run(producer), nullptr);
    // This flag separates a failed read from a plain end of file; in both cases the producer has
    // no more bytes to give.
    EXPECT_TRUE(producer.hasReadError());
    EXPECT_TRUE(packetizer.written().empty());
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot read input data file\n")) << log.text();
}

// ---------------------------------------------------------------- incoming phase

class IncomingPhaseTest : public ::testing::Test
{
protected:
    const uint8_t *run(uint32_t expected)
    {
        remaining = expected;
        DataPacket dataPacket(&consumer, progress);
        return dataPacket.receiveFrom(packetizer, &remaining);
    }

    LogCapture log;
    ScriptedPacketizer packetizer;
    RecordingConsumer consumer;
    uint32_t remaining = 0;
    ProgressListener *progress = nullptr;
};

TEST_F(IncomingPhaseTest, ReadsTheExpectedBytesThenTheFinalResponse)
{
    packetizer.queueDataPackets(2, 32);
    packetizer.queueGenericResponse(0, 3);

    EXPECT_NE(run(64), nullptr);
    EXPECT_EQ(consumer.bytes, counting(64));
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(consumer.finalized, 1);
    EXPECT_EQ(packetizer.pendingReplies(), 0u);
}

TEST_F(IncomingPhaseTest, ZeroLengthPacketEndsThePhaseEarly)
{
    packetizer.queueDataPackets(1, 16);
    // An empty reply stands for a zero-length data packet, with which the sender ends the phase. A
    // final response still follows and has to be read, unlike after a read error.
    packetizer.queueReply({});
    packetizer.queueGenericResponse(0, 3);

    const uint8_t *response = run(64);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response[0], kCommandTag_GenericResponse);
    EXPECT_EQ(consumer.bytes.size(), 16u);
    EXPECT_EQ(remaining, 48u);
    EXPECT_EQ(consumer.finalized, 1);
    EXPECT_TRUE(log.contains(Logger::kInfo, "Data phase aborted by sender\n")) << log.text();
}

TEST_F(IncomingPhaseTest, ReadErrorAcknowledgesAndReturnsNoResponse)
{
    packetizer.queueDataPackets(1, 16);
    packetizer.queueFailure(kStatus_InvalidCRC);
    // This reply is a decoy. After a read error the phase sends its acknowledgement and returns
    // null without reading on, so the reply must still be pending at the end. The consumer is
    // finalized all the same, which keeps the 16 bytes it already has.
    packetizer.queueGenericResponse(0, 3);

    EXPECT_EQ(run(64), nullptr);
    EXPECT_EQ(consumer.bytes.size(), 16u);
    EXPECT_EQ(remaining, 48u);
    EXPECT_EQ(consumer.finalized, 1);
    EXPECT_EQ(packetizer.syncCount(), 1u);
    EXPECT_EQ(packetizer.pendingReplies(), 1u); // no final response was read
    EXPECT_TRUE(log.contains(Logger::kInfo, "Read data packet error. Sending ACK.\n")) << log.text();
}

TEST_F(IncomingPhaseTest, BytesBeyondTheAnnouncedCountAreDroppedWithAWarning)
{
    // One packet brings 32 bytes where 20 were announced. The first 20 reach the consumer, and the
    // remaining count has to stop at 0: subtracting 32 from 20 in an unsigned value would wrap to
    // a huge number.
    packetizer.queueDataPackets(1, 32);
    packetizer.queueGenericResponse(0, 3);

    EXPECT_NE(run(20), nullptr);
    EXPECT_EQ(consumer.bytes, counting(20));
    EXPECT_EQ(remaining, 0u);
    ASSERT_EQ(log.entries().size(), 1u) << log.text();
    EXPECT_EQ(log.entries()[0].level, Logger::kWarning);
}

TEST_F(IncomingPhaseTest, NothingExpectedReadsOnlyTheFinalResponse)
{
    packetizer.queueGenericResponse(0, 3);

    EXPECT_NE(run(0), nullptr);
    EXPECT_TRUE(consumer.bytes.empty());
    EXPECT_EQ(packetizer.readCount(), 1u);
}

TEST(BoundedConsumer, PassesOnAtMostTheLimitAndWarnsOnceAtTheEnd)
{
    LogCapture log;
    RecordingConsumer inner;
    DataPacket::BoundedDataConsumer bounded(&inner, 16);
    const bytes_t data = counting(32);
    // The limit of 16 falls inside the second call: 10 bytes pass, then 6 of the next 10, then
    // none of the last 12. Going over it logs nothing yet, since the single warning is held back
    // until finalize.
    bounded.processData(data.data(), 10);
    bounded.processData(data.data() + 10, 10);
    bounded.processData(data.data() + 20, 12);
    EXPECT_TRUE(log.entries().empty());
    bounded.finalize();

    EXPECT_EQ(inner.bytes, counting(16));
    EXPECT_EQ(bounded.getDeliveredCount(), 16u);
    EXPECT_EQ(inner.finalized, 1);
    ASSERT_EQ(log.entries().size(), 1u) << log.text();
    EXPECT_EQ(log.entries()[0].level, Logger::kWarning);
}

// ---------------------------------------------------------------- consumers

struct DumpCase
{
    std::vector<uint32_t> packets;
    const char *dump;
};

class HexDumpTest : public ::testing::TestWithParam<DumpCase>
{
};

TEST_P(HexDumpTest, SixteenBytesPerLineAcrossPacketBoundaries)
{
    DataPacket::StdOutDataConsumer consumer;
    // Carries the byte values on from one packet to the next, so that packets of 7 and 13 bytes
    // must print the same text as one packet of 20.
    uint8_t next = 0;
    ::testing::internal::CaptureStdout();
    for (uint32_t size : GetParam().packets)
    {
        const bytes_t data = counting(size, next);
        consumer.processData(data.data(), size);
        next = static_cast<uint8_t>(next + size);
    }
    // Ends a line that is only partly filled. After exactly 16 bytes the line is already closed,
    // so finalize must not add a blank one, and with no data at all it prints nothing.
    consumer.finalize();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().dump);
}

// A space follows each byte except the sixteenth of a line, which is followed by the newline. That
// is why a short last line ends in a space before its newline.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HexDumpTest,
    ::testing::Values(DumpCase{ { 20 }, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 12 13 \n" },
                      DumpCase{ { 7, 13 }, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 12 13 \n" },
                      DumpCase{ { 16 }, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n" },
                      DumpCase{ {}, "" }));

TEST(FileConsumer, WritesExactlyTheBytesGiven)
{
    TempDir dir;
    const std::string path = dir.write("out.bin", counting(50)); // replaced, not appended to
    {
        // The inner block destroys the consumer before the file is read back, so no byte can still
        // be sitting in a buffer.
        DataPacket::FileDataConsumer consumer;
        ASSERT_TRUE(consumer.init(path));
        // The new bytes run from 0x80 to 0x93 and the old ones from 0x00 to 0x31, so leftover
        // content cannot pass for new data.
        const bytes_t data = counting(20, 0x80);
        consumer.processData(data.data(), 12);
        consumer.processData(data.data() + 12, 8);
        consumer.finalize();
    }
    EXPECT_EQ(readBytes(path), counting(20, 0x80));
}

// A device that takes nothing: nothing is counted as stored, and the error says so.
TEST(FileConsumer, CountsOnlyWhatTheFileTook)
{
    LogCapture log;
    DataPacket::FileDataConsumer consumer;
    ASSERT_TRUE(consumer.init("/dev/full"));
    const bytes_t data = counting(20);
    consumer.processData(data.data(), 12);
    consumer.processData(data.data() + 12, 8);
    consumer.finalize();
    EXPECT_TRUE(consumer.hasWriteError());
    EXPECT_EQ(0u, consumer.getStoredCount());
    EXPECT_TRUE(log.contains(Logger::kError,
                             "Error: cannot write output data file '/dev/full': No space left on device; it holds 0 "
                             "bytes\n"))
        << log.text();

    TempDir dir;
    DataPacket::FileDataConsumer file;
    ASSERT_TRUE(file.init(dir.file("out.bin")));
    file.processData(data.data(), 20);
    EXPECT_EQ(20u, file.getStoredCount()) << "counted when written, not when flushed";
}

// The write system calls this process made so far, as the kernel counts them.
long writeCallsSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
    {
        if (key == "syscw:")
        {
            return value;
        }
    }
    return -1;
}

// A read phase hands the consumer one packet at a time: the file takes them in
// blocks, not a system call per packet, and still ends up with every byte in order.
TEST(FileConsumer, WritesPacketsToTheFileInBlocks)
{
    TempDir dir;
    const bytes_t data = counting(64 * 1024);
    DataPacket::FileDataConsumer file;
    ASSERT_TRUE(file.init(dir.file("out.bin")));
    const long before = writeCallsSoFar();
    ASSERT_GE(before, 0) << "no write count in /proc/self/io";
    for (size_t offset = 0; offset < data.size(); offset += 32)
    {
        file.processData(data.data() + offset, 32);
    }
    file.finalize();
    const long calls = writeCallsSoFar() - before;
    // 16 blocks of 4 KiB, and room for a few writes of the process's own (a
    // sanitizer's), far below the 2048 of a write per packet.
    EXPECT_LE(calls, 32) << "2048 packets of 32 bytes";
    EXPECT_EQ(data.size(), file.getStoredCount());
    EXPECT_EQ(data, readBytes(dir.file("out.bin")));
}

TEST(FileConsumer, UncreatableFileIsReported)
{
    LogCapture log;
    DataPacket::FileDataConsumer consumer;
    EXPECT_FALSE(consumer.init("/nonexistent/out.bin"));
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot open output data file '/nonexistent/out.bin'\n"))
        << log.text();
}
// The descriptor behind the consumer's file, to look at how it was opened.
class InspectableFileConsumer : public DataPacket::FileDataConsumer
{
public:
    // With no open file the result is -1, which has all bits set. A test for a cleared O_NONBLOCK
    // then fails instead of passing by accident.
    int statusFlags() const { return m_filePointer ? fcntl(fileno(m_filePointer), F_GETFL) : -1; }
};

// Opens the FIFO for reading once `boundMs` has passed without release(), so that a
// writer blocked in its open is set free and the test can fail instead of hanging.
class FifoRescuer
{
public:
    FifoRescuer(const std::string &path, int boundMs)
        : m_thread([this, path, boundMs] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The result is false only if the time ran out with m_done still unset. The
              // predicate also covers a release() that comes before the wait begins, and wakeups
              // without cause.
              if (!m_released.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_done; }))
              {
                  m_rescued = true;
                  // Opening the read end is what lets a writer's blocked open return. The
                  // descriptor is kept until the destructor, so the writer does not lose its
                  // reader straight away.
                  m_reader = open(path.c_str(), O_RDONLY);
              }
          })
    {
    }
    ~FifoRescuer()
    {
        // Joins the thread first, after which m_reader can no longer change and can be tested
        // without a lock.
        release();
        if (m_reader >= 0)
        {
            close(m_reader);
        }
    }
    void release()
    {
        {
            // Setting the flag under the mutex keeps the waiter from missing it between its check
            // and its sleep. The lock must be gone before the join below, because the waiter needs
            // the mutex to wake up and would otherwise never finish.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_released.notify_all();
        // Makes a second call harmless: the test releases explicitly, and the destructor does so
        // again.
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
    // Meaningful only after release(), whose join makes the thread's write visible to the caller.
    bool rescued() const { return m_rescued; }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_done = false;
    bool m_rescued = false;
    int m_reader = -1;
    // Has to stay the last member. Members are initialized in order of declaration, and the thread
    // starts at once, using the mutex, the condition variable and the flags above.
    std::thread m_thread;
};

TEST(FileConsumer, FifoWithoutAReaderIsRefusedAtOnce)
{
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    LogCapture log;
    DataPacket::FileDataConsumer consumer;
    // Must exist before init, the call that could block. The 20 seconds are spent only if it does;
    // otherwise release() ends the wait right away.
    FifoRescuer rescuer(path, 20000);

    const bool opened = consumer.init(path);
    rescuer.release();
    EXPECT_FALSE(rescuer.rescued()) << "the open waited for a reader";
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.contains(Logger::kError, "Error: cannot open output data file '" + path + "'\n")) << log.text();
}

TEST(FileConsumer, FifoWithAReaderGetsTheBytesThroughBlockingWrites)
{
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // O_NONBLOCK lets this open return although no writer exists yet. It also makes the later read
    // fail at once, not hang, if no bytes arrive.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    InspectableFileConsumer consumer;
    ASSERT_TRUE(consumer.init(path));
    // A descriptor left non-blocking would fail writes with EAGAIN once the pipe is full.
    EXPECT_EQ(consumer.statusFlags() & O_NONBLOCK, 0);
    const bytes_t data = counting(20);
    consumer.processData(data.data(), 20);
    // The consumer is still alive when the pipe is read, so finalize itself has to push out
    // whatever is buffered. Twenty bytes fit in the pipe, so the write needs no reader running
    // alongside.
    consumer.finalize();
    EXPECT_FALSE(consumer.hasWriteError());

    bytes_t received(64);
    const ssize_t count = read(reader, received.data(), received.size());
    close(reader);
    ASSERT_EQ(count, 20);
    received.resize(20);
    EXPECT_EQ(received, data);
}
// ---------------------------------------------------------------- progress hook

// Writes down every report as "done/total" and every clear as "clear", and at each
// clear how far the rest of the phase had got.
class RecordingListener : public ProgressListener
{
public:
    RecordingListener(const ScriptedPacketizer &packetizer, const LogCapture &log) : m_packetizer(packetizer), m_log(log)
    {
    }
    void onProgress(uint64_t done, uint64_t total) override
    {
        events.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
    void clear() override
    {
        events.push_back("clear");
        // Each clear adds one entry here and one to logLinesAtClear. They show which reads and
        // messages came before the clear, an order that the events alone cannot prove.
        readsAtClear.push_back(m_packetizer.readCount());
        logLinesAtClear.push_back(m_log.entries().size());
    }

    std::vector<std::string> events;
    std::vector<size_t> readsAtClear;
    std::vector<size_t> logLinesAtClear;

private:
    const ScriptedPacketizer &m_packetizer;
    const LogCapture &m_log;
};

typedef std::vector<std::string> events_t;

TEST_F(OutgoingPhaseTest, ReportsEachAcknowledgedPacketAndClearsBeforeTheFinalResponse)
{
    RecordingListener listener(packetizer, log);
    progress = &listener;
    DataPacket::HexDataProducer producer(counting(100));
    packetizer.queueGenericResponse(0, 4);

    EXPECT_NE(run(producer), nullptr);
    EXPECT_EQ(listener.events, (events_t{"0/100", "32/100", "64/100", "96/100", "100/100", "clear"}));
    EXPECT_EQ(listener.readsAtClear, std::vector<size_t>{0}) << "the final response comes after the clear";
}

TEST_F(OutgoingPhaseTest, AbortClearsBeforeItsMessageAndCountsOnlyAcknowledgedPackets)
{
    RecordingListener listener(packetizer, log);
    progress = &listener;
    DataPacket::HexDataProducer producer(counting(100));
    packetizer.failDataWrite(1, kStatus_AbortDataPhase);
    packetizer.queueGenericResponse(kStatus_AbortDataPhase, 4);

    EXPECT_NE(run(producer), nullptr);
    ASSERT_GE(listener.events.size(), 3u);
    EXPECT_EQ(events_t(listener.events.begin(), listener.events.begin() + 3), (events_t{"0/100", "32/100", "clear"}));
    EXPECT_EQ(listener.logLinesAtClear.front(), 0u) << "cleared before the abort was logged";
    EXPECT_TRUE(log.contains(Logger::kError, "Data phase write aborted by status 0x2712 kStatus_AbortDataPhase\n"))
        << log.text();
    EXPECT_EQ(listener.events.back(), "clear");
}

TEST_F(IncomingPhaseTest, ReportsTheBytesReceivedOfTheAnnouncedCountAndClearsBeforeFinalizing)
{
    RecordingListener listener(packetizer, log);
    progress = &listener;
    packetizer.queueDataPackets(2, 32);
    packetizer.queueDataPackets(1, 6);
    packetizer.queueGenericResponse(0, 3);

    EXPECT_NE(run(70), nullptr);
    EXPECT_EQ(listener.events, (events_t{"0/70", "32/70", "64/70", "70/70", "clear"}));
    EXPECT_EQ(listener.readsAtClear, std::vector<size_t>{3}) << "the three data packets, not the final response";
    EXPECT_EQ(consumer.finalized, 1);
}

TEST_F(IncomingPhaseTest, EveryEarlyEndClearsBeforeItsMessage)
{
    struct Case
    {
        bool zeroLength; // else a read failure
        std::string message;
    };
    const Case cases[] = {{true, "Data phase aborted by sender\n"}, {false, "Read data packet error. Sending ACK.\n"}};
    for (const Case &c : cases)
    {
        ScriptedPacketizer fresh;
        LogCapture freshLog;
        RecordingListener listener(fresh, freshLog);
        fresh.queueDataPackets(1, 16);
        if (c.zeroLength)
        {
            fresh.queueReply({});
        }
        else
        {
            fresh.queueFailure(kStatus_InvalidCRC);
        }
        fresh.queueGenericResponse(0, 3);
        uint32_t left = 64;
        DataPacket dataPacket(&consumer, &listener);
        dataPacket.receiveFrom(fresh, &left);

        ASSERT_GE(listener.events.size(), 3u) << c.message;
        EXPECT_EQ(events_t(listener.events.begin(), listener.events.begin() + 3), (events_t{"0/64", "16/64", "clear"}));
        EXPECT_EQ(listener.logLinesAtClear.front(), 0u) << c.message;
        EXPECT_TRUE(freshLog.contains(Logger::kInfo, c.message)) << freshLog.text();
    }
}

// A line that pretends each packet takes `m_packetTime`: the fake clock moves on at
// every report before the display sees it.
class PacedLine : public ProgressListener
{
public:
    PacedLine(ProgressLine &line, FakeClock &clock, std::chrono::milliseconds packetTime)
        : m_line(line), m_clock(clock), m_packetTime(packetTime)
    {
    }
    void onProgress(uint64_t done, uint64_t total) override
    {
        // The opening report comes before any packet has been sent, so it costs no time. After n
        // packets the clock has moved by exactly n packet times.
        if (done != 0)
        {
            m_clock.advance(m_packetTime);
        }
        m_line.onProgress(done, total);
    }
    void clear() override { m_line.clear(); }

private:
    ProgressLine &m_line;
    FakeClock &m_clock;
    std::chrono::milliseconds m_packetTime;
};

TEST(ProgressOfAPhase, OnlyAPhaseLongerThanASecondIsShownAndItEndsCleared)
{
    struct Case
    {
        uint32_t packets; // 10 ms each
        bool shown;
    };
    const Case cases[] = {{90, false}, {300, true}};
    for (const Case &c : cases)
    {
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
        FakeClock clock;
        std::string drawn;
        {
            ProgressLine line(fds[1], true, clock);
            line.setShowAfter(std::chrono::seconds(1));
            line.begin("write", 0);
            PacedLine paced(line, clock, std::chrono::milliseconds(10));
            ScriptedPacketizer packetizer;
            packetizer.queueGenericResponse(0, 4);
            DataPacket::HexDataProducer producer(counting(32 * c.packets));
            DataPacket dataPacket(&producer, &paced);
            uint32_t written = 0;
            EXPECT_NE(dataPacket.sendTo(packetizer, &written), nullptr);
            EXPECT_EQ(written, 32 * c.packets);

            char buffer[65536];
            const ssize_t count = read(fds[0], buffer, sizeof(buffer));
            drawn.assign(buffer, count > 0 ? static_cast<size_t>(count) : 0);
        }
        close(fds[0]);
        close(fds[1]);
        if (!c.shown)
        {
            EXPECT_EQ("", drawn) << c.packets;
            continue;
        }
        const std::string clearLine = "\r\x1b[K";
        size_t draws = 0;
        for (size_t at = drawn.find(clearLine); at != std::string::npos; at = drawn.find(clearLine, at + 1))
        {
            ++draws;
        }
        // Two seconds shown at most ten times a second, and the final clear.
        EXPECT_GE(draws, 19u) << drawn;
        EXPECT_LE(draws, 22u) << drawn;
        EXPECT_NE(std::string::npos, drawn.find("write    3.1 KiB of   9.4 KiB  33%")) << "first drawn at 1 s: " << drawn;
        EXPECT_EQ(drawn.size() - clearLine.size(), drawn.rfind(clearLine)) << "the phase ends with the line cleared";
    }
}
} // namespace
