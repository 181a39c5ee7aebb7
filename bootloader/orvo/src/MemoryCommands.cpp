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
                           bool enableAbort, ProgressListener *progress, uint32_vector_t &responseValues,
                           const response_handler_t &handle)
{
    if (!handle(request.sendCommandGetResponse(packetizer)))
    {
        return 0;
    }
    responseValues.pop_back();

    if (enableAbort)
    {
        packetizer.setAbortEnabled(true);
    }
    uint32_t written = 0;
    DataPacket dataPacket(&producer, progress);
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

FlashEraseRegion::FlashEraseRegion(uint32_t startAddress, uint32_t byteCount)
    : Command({ kCommand_FlashEraseRegion.name, addressWord(startAddress), countWord(byteCount) }),
      m_startAddress(startAddress), m_byteCount(byteCount)
{
}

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

FlashEraseAll::FlashEraseAll(uint32_t memoryId)
    : Command({ kCommand_FlashEraseAll.name, countWord(memoryId) }), m_memoryId(memoryId)
{
}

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

FlashEraseAllUnsecure::FlashEraseAllUnsecure() : Command({ kCommand_FlashEraseAllUnsecure.name }) {}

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

ReadMemory::ReadMemory(uint32_t startAddress, uint32_t byteCount, const std::string &dataFile)
    : Command({ kCommand_ReadMemory.name, addressWord(startAddress), countWord(byteCount) }), m_dataFile(dataFile),
      m_startAddress(startAddress), m_byteCount(byteCount), m_consumer(nullptr)
{
    if (!dataFile.empty())
    {
        m_args.push_back(dataFile);
    }
}

ReadMemory::ReadMemory(uint32_t startAddress, uint32_t byteCount, DataStreams::DataConsumer &consumer)
    : Command({ kCommand_ReadMemory.name, addressWord(startAddress), countWord(byteCount) }), m_dataFile(),
      m_startAddress(startAddress), m_byteCount(byteCount), m_consumer(&consumer)
{
}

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
    IncomingDataSink sink(m_progress);
    if (m_consumer)
    {
        sink.init(*m_consumer);
    }
    else if (!sink.init(m_dataFile))
    {
        m_hasLocalError = true;
        return;
    }
    CommandPacket request(kCommand_ReadMemory.tag, 0, m_startAddress, m_byteCount);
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

WriteMemory::WriteMemory(uint32_t startAddress, const std::string &dataFile, uint32_t byteCount)
    : Command({ kCommand_WriteMemory.name, addressWord(startAddress), dataFile }), m_dataFile(dataFile),
      m_startAddress(startAddress), m_count(byteCount), m_isHexText(false), m_producer(nullptr)
{
    if (byteCount != 0)
    {
        m_args.push_back(countWord(byteCount));
    }
}

WriteMemory::WriteMemory(uint32_t startAddress, DataStreams::DataProducer &producer)
    : Command({ kCommand_WriteMemory.name, addressWord(startAddress) }), m_dataFile(), m_startAddress(startAddress),
      m_count(0), m_isHexText(false), m_producer(&producer)
{
}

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
    m_isHexText = isHexText(m_dataFile);
    if (m_isHexText)
    {
        DataPacket::HexDataProducer probe;
        if (probe.initFromString(m_dataFile) == 0)
        {
            return false;
        }
    }
    return getArgCount() != 4 || parseNumber(getArg(3), m_count);
}

void WriteMemory::sendTo(Packetizer &packetizer)
{
    std::unique_ptr<DataPacket::DataProducer> owned;
    const DataPacket::FileDataProducer *file = nullptr;
    if (!m_producer && m_isHexText)
    {
        std::unique_ptr<DataPacket::HexDataProducer> hexProducer(new DataPacket::HexDataProducer());
        hexProducer->initFromString(m_dataFile);
        owned = std::move(hexProducer);
    }
    else if (!m_producer)
    {
        std::unique_ptr<DataPacket::FileDataProducer> fileProducer(new DataPacket::FileDataProducer());
        if (!fileProducer->init(m_dataFile, m_count))
        {
            m_hasLocalError = true;
            return;
        }
        file = fileProducer.get();
        owned = std::move(fileProducer);
    }
    DataPacket::DataProducer *const producer = m_producer ? m_producer : owned.get();

    CommandPacket request(kCommand_WriteMemory.tag, kCommandFlag_HasDataPhase, m_startAddress,
                          producer->getDataSize());
    const uint32_t written = sendWithDataPhase(packetizer, request, *producer, false, m_progress, m_responseValues,
                                               [this](const uint8_t *packet) { return processResponse(packet); });
    recordWriteCount(written, producer->getDataSize());
    m_hasLocalError = file && file->hasReadError();
    if (producer->endedEarly())
    {
        // Its error is said; no response came, as none was waited for.
        m_hasLocalError = true;
        m_responseValues.clear();
    }
}

bool WriteMemory::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_WriteMemory.tag);
}

//
// FillMemory
//

namespace
{
uint32_t repeatedPattern(uint32_t pattern, FillUnit unit)
{
    switch (unit)
    {
    case FillUnit::Byte:
        return (pattern & 0xFFu) * 0x01010101u;
    case FillUnit::Short:
        return (pattern & 0xFFFFu) * 0x00010001u;
    case FillUnit::Word:
        break;
    }
    return pattern;
}

const char *unitWord(FillUnit unit)
{
    switch (unit)
    {
    case FillUnit::Byte:
        return "byte";
    case FillUnit::Short:
        return "short";
    case FillUnit::Word:
        break;
    }
    return "word";
}
} // namespace

FillMemory::FillMemory(uint32_t startAddress, uint32_t byteCount, uint32_t pattern, FillUnit unit)
    : Command({ kCommand_FillMemory.name, addressWord(startAddress), countWord(byteCount), addressWord(pattern),
                unitWord(unit) }),
      m_startAddress(startAddress), m_byteCount(byteCount), m_pattern(repeatedPattern(pattern, unit))
{
}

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

    const std::string unit = (getArgCount() == 5) ? getArg(4) : unitWord(FillUnit::Word);
    for (FillUnit candidate : { FillUnit::Word, FillUnit::Short, FillUnit::Byte })
    {
        if (unit == unitWord(candidate))
        {
            m_pattern = repeatedPattern(m_pattern, candidate);
            return true;
        }
    }
    return false;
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

ReceiveSbFile::ReceiveSbFile(const std::string &dataFile)
    : Command({ kCommand_ReceiveSbFile.name, dataFile }), m_dataFile(dataFile), m_producer(nullptr)
{
}

ReceiveSbFile::ReceiveSbFile(DataStreams::DataProducer &producer)
    : Command({ kCommand_ReceiveSbFile.name }), m_dataFile(), m_producer(&producer)
{
}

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
    DataPacket::FileDataProducer file;
    if (!m_producer && !file.init(m_dataFile, 0))
    {
        m_hasLocalError = true;
        return;
    }
    DataPacket::DataProducer &producer = m_producer ? *m_producer : file;

    CommandPacket request(kCommand_ReceiveSbFile.tag, kCommandFlag_HasDataPhase, producer.getDataSize());
    const uint32_t written = sendWithDataPhase(packetizer, request, producer, true, m_progress, m_responseValues,
                                               [this](const uint8_t *packet) { return processResponse(packet); });
    recordWriteCount(written, producer.getDataSize());
    m_hasLocalError = file.hasReadError();
    if (producer.endedEarly())
    {
        // Its error is said; no response came, as none was waited for.
        m_hasLocalError = true;
        m_responseValues.clear();
    }
}

bool ReceiveSbFile::processResponse(const uint8_t *packet)
{
    return processGenericResponse(packet, kCommand_ReceiveSbFile.tag);
}
} // namespace orvo
