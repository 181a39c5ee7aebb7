/*
 * Plays the host's side of the wire in memory, so that a test can talk to the simulated target in
 * a single thread with no real device. Host bytes built as frames are queued on the link, the
 * command server runs until they are used up, and what it wrote is cut back into items with a CRC
 * verdict and a short text form. The rig must be started before the first exchange.
 */
#include "TargetRig.h"

#include "crc16.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace simtarget;

namespace simtarget_test
{
// Complete packets: these types carry neither length nor CRC, so parseWire steps over them by two
// bytes.
const Bytes kAck{kFramingStart, kFramingAck};
const Bytes kNak{kFramingStart, kFramingNak};
const Bytes kAckAbort{kFramingStart, kFramingAckAbort};
const Bytes kPing{kFramingStart, kFramingPing};

// Takes bytes from the front of the queue and ignores the last argument: an empty queue gives 0 at
// once instead of waiting.
size_t MemoryLink::read(uint8_t *buffer, size_t maxCount, int)
{
    size_t count = std::min(maxCount, m_toTarget.size());
    std::copy_n(m_toTarget.begin(), count, buffer);
    m_toTarget.erase(m_toTarget.begin(), m_toTarget.begin() + static_cast<long>(count));
    return count;
}

bool MemoryLink::write(const uint8_t *bytes, size_t count)
{
    m_fromTarget.insert(m_fromTarget.end(), bytes, bytes + count);
    return true;
}

Bytes MemoryLink::takeOutput()
{
    // The swap leaves the link's output empty, so the next call returns only newer bytes.
    Bytes output;
    output.swap(m_fromTarget);
    return output;
}

Bytes frame(uint8_t type, const Bytes &payload)
{
    // The length goes low byte first: 260 payload bytes give 0x04, 0x01. Two bytes hold it, so a
    // payload may have at most 65535.
    Bytes bytes{kFramingStart, type, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    // The CRC covers the four header bytes and the payload, yet is sent between them, so it is
    // computed before being appended to the header.
    Bytes covered = concat({bytes, payload});
    uint16_t crc = crc16_compute(covered.data(), static_cast<uint32_t>(covered.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return concat({bytes, payload});
}

Bytes commandFrame(uint8_t tag, const std::vector<uint32_t> &params, uint8_t flags)
{
    Bytes payload{tag, flags, 0, static_cast<uint8_t>(params.size())};
    for (uint32_t word : params)
    {
        // Words go low byte first: 0x12345678 is sent as 78 56 34 12.
        for (int shift = 0; shift < 32; shift += 8)
        {
            payload.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return frame(kFramingCommand, payload);
}

Bytes dataFrame(const Bytes &payload)
{
    return frame(kFramingData, payload);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

uint32_t WireItem::word(size_t index) const
{
    // Skips the four bytes before the parameters, so word 1 starts at byte 8. A payload too short
    // for the word throws std::out_of_range.
    size_t at = 4 + 4 * index;
    return uint32_t(payload.at(at)) | uint32_t(payload.at(at + 1)) << 8 | uint32_t(payload.at(at + 2)) << 16 |
           uint32_t(payload.at(at + 3)) << 24;
}

std::vector<WireItem> parseWire(const Bytes &bytes)
{
    std::vector<WireItem> items;
    size_t at = 0;
    while (at + 2 <= bytes.size())
    {
        if (bytes[at] != kFramingStart)
        {
            throw std::runtime_error("target sent a byte outside any frame");
        }
        WireItem item;
        item.type = bytes[at + 1];
        if (item.type == kFramingCommand || item.type == kFramingData)
        {
            size_t length = bytes.at(at + 2) | bytes.at(at + 3) << 8;
            uint16_t crc = static_cast<uint16_t>(bytes.at(at + 4) | bytes.at(at + 5) << 8);
            item.payload.assign(bytes.begin() + static_cast<long>(at + 6),
                                bytes.begin() + static_cast<long>(at + 6 + length));
            Bytes covered(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 4));
            covered = concat({covered, item.payload});
            item.crcGood = crc16_compute(covered.data(), static_cast<uint32_t>(covered.size())) == crc;
            // Start, type, length and CRC take six bytes: a 12-byte payload moves on by 18.
            at += 6 + length;
        }
        else if (item.type == kFramingPingResponse)
        {
            // A ping response has no length field: it is always ten bytes, with its CRC in the
            // last two, over the eight before them.
            item.payload.assign(bytes.begin() + static_cast<long>(at + 2), bytes.begin() + static_cast<long>(at + 10));
            uint16_t crc = static_cast<uint16_t>(item.payload[6] | item.payload[7] << 8);
            item.crcGood = crc16_compute(bytes.data() + at, 8) == crc;
            at += 10;
        }
        else
        {
            at += 2;
        }
        items.push_back(item);
    }
    return items;
}

namespace
{
std::string describeOne(const WireItem &item)
{
    char text[64];
    switch (item.type)
    {
        case kFramingAck:
            return "ack";
        case kFramingNak:
            return "nak";
        case kFramingAckAbort:
            return "abort";
        case kFramingPing:
            return "ping";
        case kFramingPingResponse:
            return item.crcGood ? "pingresp" : "pingresp!";
        case kFramingData:
            std::snprintf(text, sizeof(text), "data:%zu", item.payload.size());
            break;
        case kFramingCommand:
            // Twelve bytes are the four-byte header and two words. Tag 0xa0 with words 0 and 2
            // reads "a0/0/2", with "!" added when the CRC is bad.
            if (item.payload.size() >= 12)
            {
                std::snprintf(text, sizeof(text), "%x/%d/%x", item.tag(), static_cast<int32_t>(item.word(0)),
                              item.word(1));
            }
            else
            {
                std::snprintf(text, sizeof(text), "%x/%d", item.tag(), static_cast<int32_t>(item.word(0)));
            }
            break;
        default:
            std::snprintf(text, sizeof(text), "type:%x", item.type);
            break;
    }
    return std::string(text) + (item.crcGood ? "" : "!");
}
} // namespace

std::vector<std::string> describe(const std::vector<WireItem> &items)
{
    std::vector<std::string> result;
    for (const WireItem &item : items)
    {
        result.push_back(describeOne(item));
    }
    return result;
}

// The server is given the framing and the model, so it is made last. A second call builds a new
// model on the same state directory, as a restart would.
void TargetRig::start()
{
    log.keepLines();
    model = std::make_unique<TargetModel>(settings, state.path());
    framing = std::make_unique<FramingEngine>(link, log, faults, settings.pingVersion, settings.pingOptions);
    server = std::make_unique<CommandServer>(*framing, *model, log, faults);
}

std::vector<WireItem> TargetRig::exchange(const Bytes &hostBytes)
{
    link.queue(hostBytes);
    // Every call consumes at least one queued byte, so this ends.
    while (!link.drained() || framing->hasBufferedInput())
    {
        server->serveOnce(0);
    }
    return parseWire(link.takeOutput());
}

bool TargetRig::logged(const std::string &line) const
{
    const auto &lines = log.lines();
    // Only a whole line counts as a match, not a part of one.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace simtarget_test
