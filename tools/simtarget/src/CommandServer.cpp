#include "CommandServer.h"

#include <algorithm>

namespace simtarget
{
namespace
{
// The parameters each command cannot do without (flash-erase-all's memory id and
// get-property's memory id default to 0 when absent).
size_t requiredParameters(uint8_t tag)
{
    // Later code relies on these minimums: param() turns a missing value into 0, which would
    // otherwise pass for a real address or length, and programOnce() skips two parameters without
    // checking.
    switch (tag)
    {
        case kCommandTag_FillMemory:
        case kCommandTag_Execute:
        case kCommandTag_FlashProgramOnce:
        case kCommandTag_FlashReadResource:
            return 3;
        case kCommandTag_FlashEraseRegion:
        case kCommandTag_ReadMemory:
        case kCommandTag_WriteMemory:
        case kCommandTag_FlashSecurityDisable:
        case kCommandTag_Call:
        case kCommandTag_SetProperty:
        case kCommandTag_FlashReadOnce:
        case kCommandTag_ConfigureQuadSpi:
            return 2;
        case kCommandTag_GetProperty:
        case kCommandTag_ReceiveSbFile:
            return 1;
        default:
            return 0;
    }
}

// The response type a command is answered with, refusals included.
uint8_t responseTagFor(uint8_t commandTag)
{
    switch (commandTag)
    {
        case kCommandTag_ReadMemory:
            return kResponseTag_ReadMemory;
        case kCommandTag_GetProperty:
            return kResponseTag_GetProperty;
        case kCommandTag_FlashReadOnce:
            return kResponseTag_FlashReadOnce;
        case kCommandTag_FlashReadResource:
            return kResponseTag_FlashReadResource;
        default:
            return kResponseTag_Generic;
    }
}

uint32_t le32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
} // namespace

bool decodeCommand(const std::vector<uint8_t> &payload, CommandPacket &packet)
{
    if (payload.size() < kPacketHeaderSize)
    {
        return false;
    }
    packet.tag = payload[0];
    packet.flags = payload[1];
    // The announced count is capped by what arrived: with a count byte of 7 and 10 bytes after the
    // header, two parameters are read and the last 2 bytes are ignored.
    size_t present = std::min<size_t>(payload[3], (payload.size() - kPacketHeaderSize) / 4);
    packet.params.clear();
    for (size_t i = 0; i < present; ++i)
    {
        packet.params.push_back(le32(payload.data() + kPacketHeaderSize + 4 * i));
    }
    return true;
}

std::vector<uint8_t> encodePacket(uint8_t tag, uint8_t flags, uint32_t parameterCount,
                                  const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> packet{tag, flags, 0, static_cast<uint8_t>(parameterCount)};
    // The header keeps the count as given, while the words written are limited to
    // kMaxPacketParameters. A count above words.size() is padded with zeros and one below it drops
    // the rest, so a deliberately wrong count still gives a well-formed packet.
    uint32_t carried = std::min(parameterCount, kMaxPacketParameters);
    for (uint32_t i = 0; i < carried; ++i)
    {
        uint32_t word = i < words.size() ? words[i] : 0;
        for (int shift = 0; shift < 32; shift += 8)
        {
            packet.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return packet;
}

CommandServer::CommandServer(PacketChannel &framing, TargetModel &model, EventLog &log, const FaultSettings &faults)
    : m_framing(framing), m_model(model), m_log(log), m_faults(faults), m_wrongTagPending(faults.wrongTag)
{
}

void CommandServer::run(const std::atomic<bool> &stop)
{
    while (!stop.load())
    {
        // Stop is looked at only between rounds, so a read phase in progress is finished first.
        serveOnce(kPollMs);
    }
}

bool CommandServer::serveOnce(int timeoutMs)
{
    HostFrame frame;
    switch (m_framing.receive(frame, timeoutMs))
    {
        case PacketChannel::Incoming::Nothing:
            return false;
        case PacketChannel::Incoming::Ping:
            // A ping starts a new session: whatever the last one left open is dropped.
            endIntake("ping");
            return true;
        case PacketChannel::Incoming::Frame:
            if (frame.type == kFramingCommand)
            {
                onCommand(frame);
            }
            else
            {
                onData(frame);
            }
            return true;
    }
    return false;
}

void CommandServer::endIntake(const char *why)
{
    // The host gets no response for the dropped phase, and bytes already passed to the model stay
    // there.
    if (m_intake)
    {
        m_log.event("data-phase-abandoned received=%u expected=%u by=%s", m_intake->received, m_intake->expected, why);
        m_intake.reset();
    }
}

void CommandServer::onCommand(const HostFrame &frame)
{
    // Runs before decoding, so even a malformed command closes an open data phase.
    endIntake("command");
    CommandPacket command;
    if (!decodeCommand(frame.payload, command))
    {
        m_log.event("command-malformed len=%zu", frame.payload.size());
        m_framing.sendAck();
        // The first byte serves as the command tag if there is one; an empty payload is answered
        // with tag 0.
        sendGeneric(kStatus_InvalidArgument, frame.payload.empty() ? 0 : frame.payload[0]);
        return;
    }
    m_log.event("command tag=0x%x flags=0x%x params=%s", command.tag, command.flags,
                hexList(command.params.data(), command.params.size()).c_str());
    m_framing.sendAck();
    // The host sees its command acknowledged, but the command is neither carried out nor answered.
    if (m_faults.noResponse)
    {
        m_log.event("fault no-response");
        return;
    }
    dispatch(command);
}

void CommandServer::onData(const HostFrame &frame)
{
    m_log.event("data-frame len=%zu", frame.payload.size());
    if (!m_intake)
    {
        m_log.event("data-frame-unexpected");
        m_framing.sendAck();
        return;
    }
    uint8_t tag = m_intake->commandTag;
    if (frame.abandon)
    {
        endIntake("host");
        sendGeneric(kStatus_AbortDataPhase, tag);
        return;
    }
    if (++m_dataFramesReceived == m_faults.ackAbort)
    {
        m_log.event("fault ack-abort n=%u", m_dataFramesReceived);
        m_intake.reset();
        m_framing.sendAckAbort();
        sendGeneric(kStatus_AbortDataPhase, tag);
        return;
    }
    uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(frame.payload.size()),
                                       m_intake->expected - m_intake->received);
    if (tag == kCommandTag_ReceiveSbFile && m_faults.refuseSbAfter &&
        uint64_t(m_intake->received) + take > *m_faults.refuseSbAfter)
    {
        m_log.event("fault refuse-sb received=%u status=%u", m_intake->received, m_faults.refuseSbStatus);
        logSbFile();
        m_intake.reset();
        m_framing.sendAckAbort();
        sendGeneric(static_cast<status_t>(m_faults.refuseSbStatus), tag);
        return;
    }
    if (tag == kCommandTag_ReceiveSbFile)
    {
        m_model.appendSbFile(frame.payload.data(), take);
    }
    else
    {
        m_model.write(m_intake->address + m_intake->received, frame.payload.data(), take);
    }
    m_intake->received += take;
    m_framing.sendAck();
    if (m_intake->received == m_intake->expected)
    {
        m_log.event("data-phase-end received=%u", m_intake->received);
        if (tag == kCommandTag_ReceiveSbFile)
        {
            logSbFile();
        }
        m_intake.reset();
        sendGeneric(kStatus_Success, tag);
    }
}

void CommandServer::logSbFile()
{
    const IntakeFile &file = m_model.sbFile();
    m_log.event("sb-file bytes=%llu crc32=0x%08x", static_cast<unsigned long long>(file.size()), file.crc32());
}

void CommandServer::dispatch(const CommandPacket &command)
{
    // Comes before the wrong-tag fault, so an unknown command does not use that fault up.
    if (command.tag == 0 || command.tag > kCommandTag_Last)
    {
        sendGeneric(kStatus_UnknownCommand, command.tag);
        return;
    }
    if (m_wrongTagPending)
    {
        m_wrongTagPending = false;
        answerWrongTag(command);
        return;
    }
    if (refused(command))
    {
        return;
    }
    switch (command.tag)
    {
        case kCommandTag_FlashEraseAll:
            sendGeneric(m_model.eraseAll(command.param(0)), command.tag);
            break;
        case kCommandTag_FlashEraseRegion:
            sendGeneric(m_model.eraseRegion(command.param(0), command.param(1)), command.tag);
            break;
        case kCommandTag_ReadMemory:
            readMemory(command);
            break;
        case kCommandTag_WriteMemory:
            // The model judges the full range here, before the host is invited to send any data.
            startIntake(command, m_model.checkWrite(command.param(0), command.param(1)), command.param(0),
                        command.param(1));
            break;
        case kCommandTag_FillMemory:
            sendGeneric(m_model.fill(command.param(0), command.param(1), command.param(2)), command.tag);
            break;
        case kCommandTag_FlashSecurityDisable:
            sendGeneric(m_model.disableSecurity(command.param(0), command.param(1)), command.tag);
            break;
        case kCommandTag_GetProperty:
            getProperty(command);
            break;
        case kCommandTag_ReceiveSbFile:
            startIntake(command, kStatus_Success, 0, command.param(0));
            break;
        case kCommandTag_Execute:
        case kCommandTag_Call:
            jump(command, command.param(0));
            break;
        case kCommandTag_Reset:
            // Only logged and confirmed; the model is not told to change anything.
            m_log.event("reset");
            sendGeneric(kStatus_Success, command.tag);
            break;
        case kCommandTag_SetProperty:
            sendGeneric(m_model.setProperty(command.param(0), command.param(1)), command.tag);
            break;
        case kCommandTag_FlashEraseAllUnsecure:
            sendGeneric(m_model.eraseAllUnsecure(), command.tag);
            break;
        case kCommandTag_FlashProgramOnce:
            programOnce(command);
            break;
        case kCommandTag_FlashReadOnce:
            readOnce(command);
            break;
        case kCommandTag_FlashReadResource:
            readResource(command);
            break;
        case kCommandTag_ConfigureQuadSpi:
            sendGeneric(m_model.configureQuadSpi(command.param(0), command.param(1)), command.tag);
            break;
    }
}

// Refuses a command the secured target does not carry out, or one that lacks
// parameters, in the response type the host waits for.
bool CommandServer::refused(const CommandPacket &command)
{
    // The gate is asked first, so its refusal takes precedence over missing parameters. A
    // read-memory command with one parameter that passes the gate gets kStatus_InvalidArgument.
    status_t status = m_model.gate(command.tag);
    if (status == kStatus_Success && command.params.size() < requiredParameters(command.tag))
    {
        status = kStatus_InvalidArgument;
    }
    if (status == kStatus_Success)
    {
        return false;
    }
    uint8_t tag = responseTagFor(command.tag);
    if (tag == kResponseTag_Generic)
    {
        sendGeneric(status, command.tag);
    }
    else
    {
        // These response types carry a second word after the status, and logResponse() reads it
        // for most of them, so a refusal sends 0 there.
        sendResponse(tag, {static_cast<uint32_t>(status), 0});
    }
    return true;
}

// Stands in for carrying out the command, which never reaches the model. Read-type commands get a
// get-property response and get-property gets a read-memory one. In the generic case the modulo
// wraps the last tag to 1, so the named command stays within the known range.
void CommandServer::answerWrongTag(const CommandPacket &command)
{
    m_log.event("fault wrong-tag");
    switch (responseTagFor(command.tag))
    {
        case kResponseTag_ReadMemory:
        case kResponseTag_FlashReadOnce:
        case kResponseTag_FlashReadResource:
            sendResponse(kResponseTag_GetProperty, {kStatus_Success, 0});
            break;
        case kResponseTag_GetProperty:
            sendResponse(kResponseTag_ReadMemory, {kStatus_Success, 0});
            break;
        default:
            // A generic response that names the next command instead.
            sendGeneric(kStatus_Success, static_cast<uint8_t>(command.tag % kCommandTag_Last + 1));
            break;
    }
}

void CommandServer::readMemory(const CommandPacket &command)
{
    ReadPhase phase{command.tag, kResponseTag_ReadMemory, m_model.checkRead(command.param(0), command.param(1)),
                    command.param(0), command.param(1), 0, 0};
    if (phase.status == kStatus_Success)
    {
        // Computed in 64 bits so that neither fault can wrap: 100 requested with 120 fewer
        // announced gives 0, and a sum beyond 32 bits is held at UINT32_MAX. A refused read keeps
        // the 0 set above.
        uint64_t announced = uint64_t(phase.requested) + m_faults.announceMore;
        announced -= std::min<uint64_t>(announced, m_faults.announceLess);
        phase.announced = static_cast<uint32_t>(std::min<uint64_t>(announced, UINT32_MAX));
    }
    runReadPhase(phase);
}

void CommandServer::readResource(const CommandPacket &command)
{
    status_t status = m_model.checkResource(command.param(0), command.param(1), command.param(2));
    // The announce faults do not apply to resource reads; the count is the requested one, or 0 on
    // refusal.
    uint32_t count = status == kStatus_Success ? command.param(1) : 0;
    runReadPhase({command.tag, kResponseTag_FlashReadResource, status, command.param(0), command.param(1), count,
                  command.param(2)});
}

void CommandServer::readPhaseBytes(const ReadPhase &phase, uint32_t offset, uint8_t *out, uint32_t count) const
{
    if (phase.commandTag == kCommandTag_FlashReadResource)
    {
        m_model.readResource(phase.address + offset, out, count, phase.option);
    }
    else
    {
        m_model.read(phase.address + offset, out, count);
        // The 64-bit start keeps the range test valid at the top of the address space. For address
        // 0x1000, offset 32 and count 32, a flip at 0x1025 inverts out[5]. Only the outgoing copy
        // changes, not the model's memory.
        const uint64_t first = uint64_t(phase.address) + offset;
        if (m_faults.flipRead && *m_faults.flipRead >= first && *m_faults.flipRead < first + count)
        {
            m_log.event("fault flip-read address=0x%x", *m_faults.flipRead);
            out[*m_faults.flipRead - first] ^= 0xFF;
        }
    }
}

void CommandServer::runReadPhase(const ReadPhase &phase)
{
    using SendResult = PacketChannel::SendResult;
    // An accepted read announces the data phase that follows, as a real target does.
    const uint8_t flags = phase.status == kStatus_Success ? kCommandFlag_HasDataPhase : 0;
    if (sendResponse(phase.responseTag, {static_cast<uint32_t>(phase.status), phase.announced}, std::nullopt,
                     flags) !=
            SendResult::Acked ||
        phase.status != kStatus_Success)
    {
        return;
    }
    status_t finalStatus = kStatus_Success;
    uint32_t sent = 0;
    while (sent < phase.announced)
    {
        if (m_faults.endReadEarly && sent >= *m_faults.endReadEarly)
        {
            m_log.event("fault end-read-early after=%u", sent);
            m_log.event("data-sent len=0");
            if (m_framing.sendFrame(kFramingData, {}) != SendResult::Acked)
            {
                return;
            }
            finalStatus = kStatus_AbortDataPhase;
            break;
        }
        uint32_t chunk = std::min(kMaxPacketSize, phase.announced - sent);
        if (m_faults.endReadEarly)
        {
            chunk = std::min(chunk, *m_faults.endReadEarly - sent);
        }
        std::vector<uint8_t> bytes(chunk);
        readPhaseBytes(phase, sent, bytes.data(), chunk);
        m_log.event("data-sent len=%u", chunk);
        SendResult result = m_framing.sendFrame(kFramingData, bytes);
        if (result == SendResult::AckAbort)
        {
            finalStatus = kStatus_AbortDataPhase;
            break;
        }
        if (result != SendResult::Acked)
        {
            return;
        }
        sent += chunk;
    }
    sendGeneric(finalStatus, phase.commandTag);
}

void CommandServer::startIntake(const CommandPacket &command, status_t status, uint32_t address, uint32_t count)
{
    if (sendGeneric(status, command.tag) != PacketChannel::SendResult::Acked || status != kStatus_Success)
    {
        return;
    }
    if (command.tag == kCommandTag_ReceiveSbFile)
    {
        m_model.beginSbFile();
    }
    if (count == 0)
    {
        sendGeneric(kStatus_Success, command.tag);
        return;
    }
    m_intake = Intake{command.tag, address, count, 0};
}

void CommandServer::getProperty(const CommandPacket &command)
{
    uint32_t tag = command.param(0);
    PropertyAnswer answer;
    // The model takes a one-byte tag. Without this test 0x101 would be cut to 0x01 and answer for
    // another property; larger tags get the default PropertyAnswer instead.
    if (tag <= 0xFF)
    {
        answer = m_model.getProperty(static_cast<uint8_t>(tag), command.param(1));
    }
    std::vector<uint32_t> words{static_cast<uint32_t>(answer.status)};
    words.insert(words.end(), answer.values.begin(), answer.values.end());
    sendResponse(kResponseTag_GetProperty, words, answer.parameterCount);
}

void CommandServer::jump(const CommandPacket &command, uint32_t address)
{
    status_t status = m_model.checkJump(address);
    // Only an accepted jump goes silent; a refused one is still answered.
    if (status == kStatus_Success && m_faults.silentJump)
    {
        m_log.event("fault silent-jump address=0x%x", address);
        return;
    }
    sendGeneric(status, command.tag);
}

void CommandServer::programOnce(const CommandPacket &command)
{
    // Safe to skip two because refused() let through only commands with at least three parameters.
    std::vector<uint32_t> words(command.params.begin() + 2, command.params.end());
    sendGeneric(m_model.programOnce(command.param(0), command.param(1), words), command.tag);
}

void CommandServer::readOnce(const CommandPacket &command)
{
    std::vector<uint32_t> data;
    status_t status = m_model.readOnce(command.param(0), command.param(1), data);
    // The count word repeats the requested count on success and is 0 otherwise.
    std::vector<uint32_t> words{static_cast<uint32_t>(status), status == kStatus_Success ? command.param(1) : 0};
    words.insert(words.end(), data.begin(), data.end());
    sendResponse(kResponseTag_FlashReadOnce, words);
}

PacketChannel::SendResult CommandServer::sendGeneric(status_t status, uint8_t commandTag)
{
    return sendResponse(kResponseTag_Generic, {static_cast<uint32_t>(status), commandTag});
}

PacketChannel::SendResult CommandServer::sendResponse(uint8_t tag, const std::vector<uint32_t> &words,
                                                      std::optional<uint32_t> parameterCount, uint8_t flags)
{
    if (++m_responsesSent == m_faults.pingHost)
    {
        m_log.event("fault ping-host n=%u", m_responsesSent);
        m_framing.pingHost();
    }
    uint32_t count = parameterCount.value_or(static_cast<uint32_t>(words.size()));
    logResponse(tag, words);
    if (parameterCount)
    {
        m_log.event("fault parameter-count=%u", count);
    }
    return m_framing.sendFrame(kFramingCommand, encodePacket(tag, flags, count, words));
}

void CommandServer::logResponse(uint8_t tag, const std::vector<uint32_t> &words)
{
    // Needs at least the status word, and a second word for every type but get-property. The cast
    // shows 0xFFFFFFFF as -1.
    int status = static_cast<int32_t>(words[0]);
    const uint32_t *rest = words.data() + 1;
    size_t restCount = words.size() - 1;
    switch (tag)
    {
        case kResponseTag_Generic:
            m_log.event("response tag=0x%x status=%d command=0x%x", tag, status, rest[0]);
            break;
        case kResponseTag_GetProperty:
            m_log.event("response tag=0x%x status=%d values=%s", tag, status, hexList(rest, restCount).c_str());
            break;
        case kResponseTag_FlashReadOnce:
            m_log.event("response tag=0x%x status=%d count=%u data=%s", tag, status, rest[0],
                        hexList(rest + 1, restCount - 1).c_str());
            break;
        default:
            m_log.event("response tag=0x%x status=%d count=%u", tag, status, rest[0]);
            break;
    }
}
} // namespace simtarget
