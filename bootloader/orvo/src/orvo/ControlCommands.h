// Commands that control the target and reach its special memories: reset, jump
// and call, unlocking flash security, the once-programmable field, reading
// special-purpose memory and configuring an external QuadSPI memory.
#ifndef ORVO_CONTROLCOMMANDS_H
#define ORVO_CONTROLCOMMANDS_H

#include <cstdint>
#include <string>

#include "orvo/Command.h"

namespace orvo
{
// reset. A target that restarts without answering still ends the run successfully.
class Reset : public Command
{
public:
    explicit Reset(const string_vector_t &argv) : Command(argv) {}
    Reset();

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);
};

// execute <jump address> <argument> <stack pointer>. A target that jumps away
// without answering still ends the run successfully.
class Execute : public Command
{
public:
    explicit Execute(const string_vector_t &argv)
        : Command(argv), m_jumpAddress(0), m_argument(0), m_stackPointer(0)
    {
    }
    Execute(uint32_t jumpAddress, uint32_t argument, uint32_t stackPointer);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_jumpAddress;
    uint32_t m_argument;
    uint32_t m_stackPointer;
};

// call <call address> <argument>
class Call : public Command
{
public:
    explicit Call(const string_vector_t &argv) : Command(argv), m_callAddress(0), m_argument(0) {}
    Call(uint32_t callAddress, uint32_t argument);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_callAddress;
    uint32_t m_argument;
};

// flash-security-disable <16 hex characters>. The key is a secret: nothing here
// logs it.
class FlashSecurityDisable : public Command
{
public:
    explicit FlashSecurityDisable(const string_vector_t &argv) : Command(argv), m_keyWord1(0), m_keyWord2(0) {}
    // The two halves of the key as the user spells them, most significant digit first.
    FlashSecurityDisable(uint32_t keyWord1, uint32_t keyWord2);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_keyWord1;
    uint32_t m_keyWord2;
};

// flash-program-once <index> <byte count 4 or 8> <8 or 16 hex characters>
class FlashProgramOnce : public Command
{
public:
    explicit FlashProgramOnce(const string_vector_t &argv)
        : Command(argv), m_index(0), m_byteCount(0), m_data1(0), m_data2(0)
    {
    }
    // `byteCount` must be 4 or 8 (std::invalid_argument otherwise); `data2` is sent
    // only with 8.
    FlashProgramOnce(uint32_t index, uint32_t byteCount, uint32_t data1, uint32_t data2 = 0);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_index;
    uint32_t m_byteCount;
    uint32_t m_data1;
    uint32_t m_data2;
};

// flash-read-once <index> <byte count 4 or 8>
class FlashReadOnce : public Command
{
public:
    explicit FlashReadOnce(const string_vector_t &argv) : Command(argv), m_index(0), m_byteCount(0) {}
    // `byteCount` must be 4 or 8 (std::invalid_argument otherwise).
    FlashReadOnce(uint32_t index, uint32_t byteCount);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    // Records the status, then the byte count and the data words read.
    virtual bool processResponse(const FlashReadOnceResponsePacket *packet);
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_index;
    uint32_t m_byteCount;
};

// flash-read-resource <address> <byte count> <option> [output file]; without a
// file the bytes are printed as a hex dump.
class FlashReadResource : public Command
{
public:
    explicit FlashReadResource(const string_vector_t &argv)
        : Command(argv), m_dataFile(), m_startAddress(0), m_byteCount(0), m_option(0)
    {
    }
    // An empty `dataFile` prints the bytes as a hex dump.
    FlashReadResource(uint32_t startAddress, uint32_t byteCount, uint32_t option,
                      const std::string &dataFile = std::string());

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    // Accepts the response that opens the data phase; records only a refusal.
    virtual bool processResponse(const FlashReadResourceResponsePacket *packet);
    virtual bool processResponse(const uint8_t *packet);

protected:
    std::string m_dataFile;
    uint32_t m_startAddress;
    uint32_t m_byteCount;
    uint32_t m_option;
};

// configure-quadspi <flash id> <configuration block address>
class ConfigureQuadSpi : public Command
{
public:
    explicit ConfigureQuadSpi(const string_vector_t &argv) : Command(argv), m_flashId(0), m_configBlockAddress(0) {}
    ConfigureQuadSpi(uint32_t flashId, uint32_t configBlockAddress);

    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_flashId;
    uint32_t m_configBlockAddress;
};
} // namespace orvo

#endif
