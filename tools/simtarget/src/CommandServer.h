// Serves host sessions one after another: decodes command packets, runs them on
// the target model, answers with response packets and carries the data phases in
// both directions. The packet-level faults (wrong tag, no response, short or long
// read phases, AckAbort, pinging the host) live here.
#ifndef SIMTARGET_COMMAND_SERVER_H
#define SIMTARGET_COMMAND_SERVER_H

#include "EventLog.h"
#include "PacketChannel.h"
#include "TargetProtocol.h"
#include "Settings.h"
#include "TargetModel.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace simtarget
{
struct CommandPacket
{
    uint8_t tag = 0;
    uint8_t flags = 0;
    std::vector<uint32_t> params; // the parameters actually present in the payload

    uint32_t param(size_t index) const { return index < params.size() ? params[index] : 0; }
};

// Reads the header and as many of the announced parameters as the payload holds.
bool decodeCommand(const std::vector<uint8_t> &payload, CommandPacket &packet);
std::vector<uint8_t> encodePacket(uint8_t tag, uint8_t flags, uint32_t parameterCount,
                                  const std::vector<uint32_t> &words);

class CommandServer
{
public:
    static constexpr int kPollMs = 100;

    CommandServer(PacketChannel &framing, TargetModel &model, EventLog &log, const FaultSettings &faults);

    // Handles at most one thing from the host; false when nothing came in `timeoutMs`.
    bool serveOnce(int timeoutMs = kPollMs);
    void run(const std::atomic<bool> &stop);

private:
    // An incoming data phase in progress (write-memory or receive-sb-file).
    struct Intake
    {
        uint8_t commandTag;
        uint32_t address;
        uint32_t expected;
        uint32_t received;
    };
    // What one read phase sends: bytes from memory or from the resource area.
    struct ReadPhase
    {
        uint8_t commandTag;
        uint8_t responseTag;
        status_t status;
        uint32_t address;
        uint32_t requested;
        uint32_t announced;
        uint32_t option;
    };

    void endIntake(const char *why);
    // The event line with the length and CRC-32 of the secure-boot file taken so far.
    void logSbFile();
    void onCommand(const HostFrame &frame);
    void onData(const HostFrame &frame);
    void dispatch(const CommandPacket &command);
    bool refused(const CommandPacket &command);
    void answerWrongTag(const CommandPacket &command);

    void eraseAll(const CommandPacket &command);
    void eraseRegion(const CommandPacket &command);
    void readMemory(const CommandPacket &command);
    void startIntake(const CommandPacket &command, status_t status, uint32_t address, uint32_t count);
    void fillMemory(const CommandPacket &command);
    void securityDisable(const CommandPacket &command);
    void getProperty(const CommandPacket &command);
    void setProperty(const CommandPacket &command);
    void jump(const CommandPacket &command, uint32_t address);
    void programOnce(const CommandPacket &command);
    void readOnce(const CommandPacket &command);
    void readResource(const CommandPacket &command);
    void configureQuadSpi(const CommandPacket &command);

    void runReadPhase(const ReadPhase &phase);
    void readPhaseBytes(const ReadPhase &phase, uint32_t offset, uint8_t *out, uint32_t count) const;
    PacketChannel::SendResult sendResponse(uint8_t tag, const std::vector<uint32_t> &words,
                                           std::optional<uint32_t> parameterCount = std::nullopt, uint8_t flags = 0);
    PacketChannel::SendResult sendGeneric(status_t status, uint8_t commandTag);
    void logResponse(uint8_t tag, const std::vector<uint32_t> &words);

    PacketChannel &m_framing;
    TargetModel &m_model;
    EventLog &m_log;
    const FaultSettings &m_faults;
    std::optional<Intake> m_intake;
    bool m_wrongTagPending;
    uint32_t m_responsesSent = 0;
    uint32_t m_dataFramesReceived = 0;
};
} // namespace simtarget

#endif
