/*
 * Implements the host side of the commands that erase, read, write and fill target memory, and of
 * the one that sends an SB file. Each command checks and stores its arguments in init(); sendTo()
 * then builds a request from those fields, sends it through the packetizer and passes the answer
 * to processResponse(). The erase and fill commands finish after one response, while the others
 * move data between an initial and a final response. Host-side failures, such as a data file that
 * cannot be set up, are recorded in m_hasLocalError.
 */
#include "orvo/MemoryCommands.h"

#include <functional>
#include <memory>

#include "orvo/DataPacket.h"
#include "orvo/Logging.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
typedef std::function<bool(const uint8_t *)> response_handler_t;

// Tells inline hex data from a file name by the leading "{{". A word shorter than two characters
// compares unequal, so an empty word or a single brace counts as a file name.
bool isHexText(const std::string &word)
{
    return word.compare(0, 2, "{{") == 0;
}

// The outgoing-data sequence shared by write-memory and receive-sb-file. The first
// response's status is replaced by the final one when the target accepts the data
// phase. `enableAbort` lets the packetizer abort while the data goes out. Returns
// the bytes the target acknowledged.
uint32_t sendWithDataPhase(Packetizer &packetizer, CommandPacket &request, DataPacket::DataProducer &producer,
                           bool enableAbort, uint32_vector_t &responseValues, const response_handler_t &handle)
{
    // A refusal ends the exchange here: no data goes out, and whatever the handler recorded for
    // the first response stays as the result.
    if (!handle(request.sendCommandGetResponse(packetizer)))
    {
        return 0;
    }
    // Drops the value the handler stored for the initial response, so that the final status takes
    // its place. The handler must have pushed a value whenever it returns true, because pop_back()
    // on an empty vector is undefined.
    responseValues.pop_back();

    if (enableAbort)
    {
        packetizer.setAbortEnabled(true);
    }
    uint32_t written = 0;
    DataPacket dataPacket(&producer);
    handle(dataPacket.sendTo(packetizer, &written));
    if (enableAbort)
    {
        packetizer.setAbortEnabled(false);
    }
    return written;
}
} // namespace

//
// FlashEraseRegion
//

bool FlashEraseRegion::init()
{
    // The count includes the word at index 0, so 3 stands for two arguments, the start address and
    // the byte count.
    if (getArgCount() != 3)
    {
        return false;
    }
    return parseNumber(getArg(1), m_startAddress) && parseNumber(getArg(2), m_byteCount);
}

void FlashEraseRegion::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FlashEraseRegion.tag, 0, m_startAddress, m_byteCount);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FlashEraseRegion::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashEraseRegion.tag);
}

//
// FlashEraseAll
//

bool FlashEraseAll::init()
{
    if (getArgCount() != 1 && getArgCount() != 2)
    {
        return false;
    }
    m_memoryId = (getArgCount() == 2) ? utils::lenient_stoui(getArg(1)) : 0;
    return true;
}

void FlashEraseAll::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FlashEraseAll.tag, 0, m_memoryId);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FlashEraseAll::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashEraseAll.tag);
}

//
// FlashEraseAllUnsecure
//

bool FlashEraseAllUnsecure::init()
{
    return getArgCount() == 1;
}

void FlashEraseAllUnsecure::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FlashEraseAllUnsecure.tag, 0);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FlashEraseAllUnsecure::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FlashEraseAllUnsecure.tag);
}

//
// ReadMemory
//

bool ReadMemory::init()
{
    if (getArgCount() != 3 && getArgCount() != 4)
    {
        return false;
    }
    if (!parseNumber(getArg(1), m_startAddress) || !parseNumber(getArg(2), m_byteCount))
    {
        return false;
    }
    if (getArgCount() == 4)
    {
        m_dataFile = getArg(3);
    }
    return true;
}

void ReadMemory::sendTo(Packetizer &packetizer)
{
    IncomingDataSink sink;
    // The output is set up before the request goes out, so a failure here means the target never
    // receives the command.
    if (!sink.init(m_dataFile))
    {
        m_hasLocalError = true;
        return;
    }
    CommandPacket request(kCommand_ReadMemory.tag, 0, m_startAddress, m_byteCount);
    // The two handlers pick different processResponse() overloads: the response that opens the
    // data phase has its own packet type, and the closing one is a generic response.
    sink.exchange<ReadMemoryResponsePacket>(
        packetizer, request, m_byteCount,
        [this](const ReadMemoryResponsePacket *packet) { return processResponse(packet); },
        [this](const uint8_t *packet) { processResponse(packet); });
    m_hasLocalError = sink.hasWriteError();
    recordReadCount(sink.getDeliveredCount(), m_byteCount);
}

// The order of the two operands matters: the status field is read through the pointer only after
// isExpectedResponse() has accepted the packet.
bool ReadMemory::processResponse(const ReadMemoryResponsePacket *packet)
{
    return isExpectedResponse(reinterpret_cast<const uint8_t *>(packet), kCommand_ReadMemory.tag,
                              kCommandTag_ReadMemoryResponse, "kCommandTag_ReadMemoryResponse", false) &&
           acceptsDataPhase(static_cast<status_t>(packet->status));
}

bool ReadMemory::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_ReadMemory.tag);
}

//
// WriteMemory
//

bool WriteMemory::init()
{
    if (getArgCount() != 3 && getArgCount() != 4)
    {
        return false;
    }
    if (!parseNumber(getArg(1), m_startAddress))
    {
        return false;
    }
    m_dataFile = getArg(2);
    // Hex text is parsed here just to reject input that yields nothing before any packet is sent;
    // sendTo() parses it again. A file name is not checked until sendTo().
    if (isHexText(m_dataFile))
    {
        DataPacket::HexDataProducer probe;
        if (probe.initFromString(m_dataFile) == 0)
        {
            return false;
        }
    }
    // With hex text the optional count must still be a valid number, but it has no effect on the
    // data sent; only the file producer receives it.
    return getArgCount() != 4 || parseNumber(getArg(3), m_count);
}

void WriteMemory::sendTo(Packetizer &packetizer)
{
    std::unique_ptr<DataPacket::DataProducer> producer;
    // Observes the file producer, which `producer` owns, so that its read error can be checked
    // after the transfer. It stays null for hex text.
    const DataPacket::FileDataProducer *file = nullptr;
    if (isHexText(m_dataFile))
    {
        std::unique_ptr<DataPacket::HexDataProducer> hexProducer(new DataPacket::HexDataProducer());
        hexProducer->initFromString(m_dataFile);
        producer = std::move(hexProducer);
    }
    else
    {
        std::unique_ptr<DataPacket::FileDataProducer> fileProducer(new DataPacket::FileDataProducer());
        if (!fileProducer->init(m_dataFile, m_count))
        {
            m_hasLocalError = true;
            return;
        }
        file = fileProducer.get();
        producer = std::move(fileProducer);
    }

    CommandPacket request(kCommand_WriteMemory.tag, kCommandFlag_HasDataPhase, m_startAddress,
                          producer->getDataSize());
    const uint32_t written = sendWithDataPhase(packetizer, request, *producer, false, m_responseValues,
                                               [this](const uint8_t *packet) { return processResponse(packet); });
    recordWriteCount(written, producer->getDataSize());
    m_hasLocalError = file && file->hasReadError();
}

bool WriteMemory::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_WriteMemory.tag);
}

//
// FillMemory
//

bool FillMemory::init()
{
    if (getArgCount() != 4 && getArgCount() != 5)
    {
        return false;
    }
    if (!parseNumber(getArg(1), m_startAddress) || !parseNumber(getArg(2), m_byteCount) ||
        !parseNumber(getArg(3), m_pattern))
    {
        return false;
    }

    const std::string unit = (getArgCount() == 5) ? getArg(4) : "word";
    if (unit == "byte")
    {
        // Masking and multiplying copies the low byte into all four bytes: 0x1AB is cut to 0xAB
        // and becomes 0xABABABAB.
        m_pattern = (m_pattern & 0xFFu) * 0x01010101u;
    }
    else if (unit == "short")
    {
        // The low 16 bits are repeated in the same way: 0x1234 becomes 0x12341234.
        m_pattern = (m_pattern & 0xFFFFu) * 0x00010001u;
    }
    else if (unit != "word")
    {
        return false;
    }
    return true;
}

void FillMemory::sendTo(Packetizer &packetizer)
{
    CommandPacket request(kCommand_FillMemory.tag, 0, m_startAddress, m_byteCount, m_pattern);
    processResponse(request.sendCommandGetResponse(packetizer));
}

bool FillMemory::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_FillMemory.tag);
}

//
// ReceiveSbFile
//

bool ReceiveSbFile::init()
{
    if (getArgCount() != 2)
    {
        return false;
    }
    m_dataFile = getArg(1);
    return true;
}

void ReceiveSbFile::sendTo(Packetizer &packetizer)
{
    DataPacket::FileDataProducer producer;
    if (!producer.init(m_dataFile, 0))
    {
        m_hasLocalError = true;
        return;
    }

    CommandPacket request(kCommand_ReceiveSbFile.tag, kCommandFlag_HasDataPhase, producer.getDataSize());
    // Passing true lets the packetizer abort while the file goes out, which write-memory does not
    // allow.
    const uint32_t written = sendWithDataPhase(packetizer, request, producer, true, m_responseValues,
                                               [this](const uint8_t *packet) { return processResponse(packet); });
    recordWriteCount(written, producer.getDataSize());
    m_hasLocalError = producer.hasReadError();
}

bool ReceiveSbFile::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_ReceiveSbFile.tag);
}
} // namespace orvo
