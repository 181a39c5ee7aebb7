// Commands that erase flash and read, write and fill target memory, and the one
// that streams a secure-boot image file to the target.
#ifndef ORVO_MEMORYCOMMANDS_H
#define ORVO_MEMORYCOMMANDS_H

#include <cstdint>
#include <string>

#include "orvo/Command.h"

namespace orvo
{
// Each command is built either from the words a user typed, checked by init(), or
// from typed values by a constructor that needs no init(). Both give the same packet.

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
        : Command(argv), m_dataFile(), m_startAddress(0), m_byteCount(0)
    {
    }
    // An empty `dataFile` prints the bytes as a hex dump.
    ReadMemory(uint32_t startAddress, uint32_t byteCount, const std::string &dataFile = std::string());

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
};

// write-memory <address> <file or {{hex bytes}}> [byte count]
class WriteMemory : public Command
{
public:
    explicit WriteMemory(const string_vector_t &argv)
        : Command(argv), m_dataFile(), m_startAddress(0), m_count(0), m_isHexText(false)
    {
    }
    // The first `byteCount` bytes of the file, or all of it for 0. The name is
    // always a file's: one that happens to start with "{{" is not read as hex text.
    WriteMemory(uint32_t startAddress, const std::string &dataFile, uint32_t byteCount = 0);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    // For a subclass that hands out bytes held elsewhere than in a file: it records
    // only the command word and the address, as no word a user types stands for them.
    WriteMemory(uint32_t startAddress, uint32_t byteCount);

    std::string m_dataFile;
    uint32_t m_startAddress;
    uint32_t m_count;
    bool m_isHexText; // m_dataFile holds the bytes as hex text, not a file name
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
    explicit ReceiveSbFile(const string_vector_t &argv) : Command(argv), m_dataFile() {}
    explicit ReceiveSbFile(const std::string &dataFile);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    std::string m_dataFile;
};
} // namespace orvo

#endif
