// The serial-attached bus-bridge adapter: its byte command protocol on an open serial
// line. What it is to be set up for, and the -b value that says so, are in VantroSetup.h. The adapter relays bytes to the target over SPI, I2C or CAN; every exchange
// is a command from the host answered by the adapter, mostly with one status byte.
#ifndef ORVO_VANTRO_H
#define ORVO_VANTRO_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Clock.h"
#include "orvo/VantroSetup.h"

namespace orvo
{
// The two serial-layer calls every adapter exchange is made of. The adapter normally
// sits on a serial descriptor; tests put a scripted adapter in its place.
class VantroSerialLine
{
public:
    virtual ~VantroSerialLine() {}

    // Up to `count` bytes: the number read, or -1 on a device error (as serial_read).
    virtual int read(uint8_t *buffer, int count) = 0;
    // The number of bytes written, or -1 (as serial_write).
    virtual int write(const uint8_t *buffer, int count) = 0;
};

class Vantro : public VantroSetup
{
public:
    // The largest count a transfer header carries; longer data goes in several exchanges.
    static constexpr uint32_t kMaxExchangeBytes = 4096;

    // How long an exchange keeps polling for a reply that does not come: no new poll
    // starts once this much time has passed since the first began. A failed poll on a
    // serial line lasts about 2 s (two serial reads of ten 0.1 s waits), so a silent
    // adapter is given two polls, about 4 s in all: as many as the CAN data write gets,
    // and less than the framing layer's 5 s packet time-out. A working adapter answers
    // within milliseconds: it is handed one frame of some 40 bytes at a time, and even a
    // full 4096-byte exchange spends only 0.7 s on a 57600 Bd line. 3 s lies midway
    // between the ends of the first and second poll, so timer jitter cannot add or drop one.
    static constexpr Clock::duration kReplyPollBound = std::chrono::seconds(3);

    // Gives the adapter's CAN side time to settle before an object's first CAN read.
    static constexpr Clock::duration kCanFirstReadDelay = std::chrono::milliseconds(100);

    // Speaks to the adapter on an open serial descriptor, which it neither opens nor closes.
    explicit Vantro(int fd, Clock &clock = Clock::system());
    // Speaks through `line` instead of a descriptor; `line` must outlive the object.
    explicit Vantro(VantroSerialLine &line, Clock &clock = Clock::system());
    virtual ~Vantro();

    Vantro(const Vantro &) = delete;
    Vantro &operator=(const Vantro &) = delete;

    // Bit-bang mode, the adapter's base mode.
    virtual bool reset();
    virtual bool resetHardware();
    virtual bool enterBitBangMode();

    // Transfer modes, entered from bit-bang mode. The last three are not supported:
    // they send nothing and return false.
    virtual bool enterSpiMode();
    virtual bool enterCanMode();
    virtual bool enterI2cMode();
    virtual bool enterUartMode();
    virtual bool enter1WireMode();
    virtual bool enterRawWireMode();

    // The adapter's own pins and clock, in bit-bang mode.
    virtual bool rawConfigurePins(uint8_t port, uint8_t pin, uint8_t mux);
    virtual bool rawSetPins(uint8_t port, uint8_t pin, uint8_t level);
    virtual bool configurePins(uint8_t config);
    virtual uint8_t readPins();
    virtual bool setFPGAClock(uint32_t clock);

    // Bus parameters, each in its transfer mode.
    virtual bool setSpiSpeed(uint32_t speedKHz);
    virtual bool setSpiConfig(spi_clock_polarity_t polarity, spi_clock_phase_t phase,
                              spi_shift_direction_t direction);
    virtual bool setI2cAddress(uint8_t address);
    virtual bool setI2cSpeed(uint32_t speedKHz);
    virtual bool setCanSpeed(uint32_t speedIndex);
    virtual bool setCanTxid(uint32_t id);
    virtual bool setCanRxid(uint32_t id);

    // One poll for a reply of `byteCount` bytes (at most kMaxExchangeBytes): the reply,
    // valid until the next exchange, or null when a read delivered nothing.
    virtual const uint8_t *response(uint32_t byteCount);

    // Data through the current transfer mode, at most kMaxExchangeBytes per call.
    // With no transfer mode nothing is sent: write returns false, read 0.
    virtual bool write(const uint8_t *data, uint32_t size);
    // `size` when every byte arrived, else 0.
    virtual int read(uint8_t *buffer, uint32_t size);

    // Sends `command` and tells whether the reply equals `expectedReply`.
    virtual bool writeCommand(uint8_t command, const char *expectedReply);
    // Send the command and return the one-byte reply, 0 when none came.
    virtual uint8_t writeCommand(uint8_t command);
    virtual uint8_t writeCommand(const uint8_t *command, uint32_t count);

    virtual bool writeSpi(const uint8_t *data, uint32_t size);
    virtual bool writeI2c(const uint8_t *data, uint32_t size);
    virtual bool writeCan(const uint8_t *data, uint32_t size);
    virtual int readSpi(uint8_t *buffer, uint32_t size);
    virtual int readCan(uint8_t *buffer, uint32_t size);
    virtual int readI2c(uint8_t *buffer, uint32_t size);

    int readSpiActual(uint8_t *buffer, uint32_t size);

    // The primitives of every exchange. `isCommand` marks command traffic (commands,
    // headers, replies) as opposed to data payload; at filter level debug2 the bytes
    // moved are traced with marks that tell the two apart. The count moved, or -1.
    int vantro_serial_write(const uint8_t *buffer, int count, bool isCommand);
    // Asks the line a second time when the first read delivers nothing.
    int vantro_serial_read(uint8_t *buffer, int count, bool isCommand);

    // Reads and discards whatever the adapter still has to say.
    void flushRX();

    // The transfer mode the adapter was last switched into.
    vantro_function_t getMode() const { return m_mode; }


private:
    // serial_read and serial_write on a descriptor.
    class DescriptorLine : public VantroSerialLine
    {
    public:
        explicit DescriptorLine(int fd) : m_fd(fd) {}
        int read(uint8_t *buffer, int count) override;
        int write(const uint8_t *buffer, int count) override;

    private:
        int m_fd;
    };

    // A transfer mode's header command, its messages, and how its data write polls.
    struct Transfer
    {
        uint8_t command;
        const char *writeFailed;
        const char *writeBadStatus; // formats taking the status byte
        const char *readFailed;
        const char *readBadStatus;
        // 0: as every exchange, until kReplyPollBound; otherwise this many failed
        // polls, after which the write fails without a message.
        int writeStatusPolls;
    };
    static const Transfer kSpiTransfer;
    static const Transfer kI2cTransfer;
    static const Transfer kCanTransfer;

    bool writeTransfer(const Transfer &transfer, const uint8_t *data, uint32_t size);
    int readTransfer(const Transfer &transfer, uint8_t *buffer, uint32_t size);
    bool sendHeader(uint8_t command, uint32_t writeCount, uint32_t readCount);
    // Polls until a reply arrives; after `maxFailedPolls` failed polls (0: after
    // kReplyPollBound) it gives up with null.
    const uint8_t *awaitReply(uint32_t byteCount, int maxFailedPolls = 0);
    uint8_t awaitStatus(int maxFailedPolls = 0);
    // Reads exactly `count` bytes; false as soon as a read delivers nothing.
    bool readAll(uint8_t *buffer, int count, bool isCommand);
    bool sendParameter(uint8_t command, uint32_t value, const char *failureFormat);
    bool sendParameter(const uint8_t *command, uint32_t count, const char *failureFormat);
    bool enterMode(uint8_t command, const char *expectedReply, vantro_function_t mode);
    void dumpRemainingData();

    DescriptorLine m_descriptorLine;
    VantroSerialLine &m_line;
    Clock &m_clock;
    uint8_t m_responseBuffer[kMaxExchangeBytes];
    vantro_function_t m_mode;
    Clock::duration m_canFirstReadDelay; // waited before the first CAN read, then zero
};

} // namespace orvo

#endif
