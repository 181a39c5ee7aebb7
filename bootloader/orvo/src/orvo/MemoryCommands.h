// Commands that erase flash and read, write and fill target memory, and the one
// that streams a secure-boot image file to the target.
#ifndef ORVO_MEMORYCOMMANDS_H
#define ORVO_MEMORYCOMMANDS_H

#include <cstdint>
#include <string>

#include "orvo/Command.h"
#include "orvo/DataStreams.h"

namespace orvo
{
// Each command is built either from the words a user typed, checked by init(), or
// from typed values by a constructor that needs no init(). Both give the same packet.
// The data-phase commands can also take their bytes from a producer, or hand them
// to a consumer, that the caller brings (bytes held in memory, a stream): the
// command then runs the same exchange as for a file.

// flash-erase-region <address> <byte count>
class FlashEraseRegion : public Command
{
public:
    explicit FlashEraseRegion(const string_vector_t &argv) : Command(argv), m_startAddress(0), m_byteCount(0) {}
    FlashEraseRegion(uint32_t startAddress, uint32_t byteCount);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_startAddress;
    uint32_t m_byteCount;
};

// flash-erase-all [memory id]
class FlashEraseAll : public Command
{
public:
    explicit FlashEraseAll(const string_vector_t &argv) : Command(argv), m_memoryId(0) {}
    explicit FlashEraseAll(uint32_t memoryId = 0);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_memoryId;
};

// flash-erase-all-unsecure
class FlashEraseAllUnsecure : public Command
{
public:
    explicit FlashEraseAllUnsecure(const string_vector_t &argv) : Command(argv) {}
    FlashEraseAllUnsecure();

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);
};

// read-memory <address> <byte count> [output file]; without a file the bytes are
// printed as a hex dump.
class ReadMemory : public Command
{
public:
    explicit ReadMemory(const string_vector_t &argv)
        : Command(argv), m_dataFile(), m_startAddress(0), m_byteCount(0), m_consumer(nullptr)
    {
    }
    // An empty `dataFile` prints the bytes as a hex dump.
    ReadMemory(uint32_t startAddress, uint32_t byteCount, const std::string &dataFile = std::string());
    // Hands the bytes to `consumer` as they come, never more than `byteCount` of
    // them; `consumer` must outlive sendTo, and is finalized by it.
    ReadMemory(uint32_t startAddress, uint32_t byteCount, DataStreams::DataConsumer &consumer);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    // Accepts the response that opens the data phase; records only a refusal.
    virtual bool processResponse(const ReadMemoryResponsePacket *packet);
    virtual bool processResponse(const uint8_t *packet);

protected:
    std::string m_dataFile;
    uint32_t m_startAddress;
    uint32_t m_byteCount;
    DataStreams::DataConsumer *m_consumer; // the caller's, or null for the file or the hex dump
};

// write-memory <address> <file or {{hex bytes}}> [byte count]
class WriteMemory : public Command
{
public:
    explicit WriteMemory(const string_vector_t &argv)
        : Command(argv), m_dataFile(), m_startAddress(0), m_count(0), m_isHexText(false), m_producer(nullptr)
    {
    }
    // The first `byteCount` bytes of the file, or all of it for 0. The name is
    // always a file's: one that happens to start with "{{" is not read as hex text.
    WriteMemory(uint32_t startAddress, const std::string &dataFile, uint32_t byteCount = 0);
    // The bytes `producer` announces and hands out; it must outlive sendTo. The
    // command records only its word and the address, as no word a user types
    // stands for the bytes.
    WriteMemory(uint32_t startAddress, DataStreams::DataProducer &producer);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    std::string m_dataFile;
    uint32_t m_startAddress;
    uint32_t m_count;
    bool m_isHexText; // m_dataFile holds the bytes as hex text, not a file name
    DataStreams::DataProducer *m_producer; // the caller's, or null for the file or the hex text
};

// The width in which fill-memory repeats its pattern.
enum class FillUnit
{
    Word,
    Short,
    Byte,
};

// fill-memory <address> <byte count> <pattern> [word|short|byte]
class FillMemory : public Command
{
public:
    explicit FillMemory(const string_vector_t &argv)
        : Command(argv), m_startAddress(0), m_byteCount(0), m_pattern(0)
    {
    }
    FillMemory(uint32_t startAddress, uint32_t byteCount, uint32_t pattern, FillUnit unit = FillUnit::Word);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_startAddress;
    uint32_t m_byteCount;
    uint32_t m_pattern;
};

// receive-sb-file <file>
class ReceiveSbFile : public Command
{
public:
    explicit ReceiveSbFile(const string_vector_t &argv) : Command(argv), m_dataFile(), m_producer(nullptr) {}
    explicit ReceiveSbFile(const std::string &dataFile);
    // The file's bytes as `producer` announces and hands them out; it must outlive
    // sendTo. The command records only its word.
    explicit ReceiveSbFile(DataStreams::DataProducer &producer);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    std::string m_dataFile;
    DataStreams::DataProducer *m_producer; // the caller's, or null for the file
};
} // namespace orvo

#endif
