#include "orvo/IntelHexFormat.h"

#include <algorithm>

#include "orvo/RecordText.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
struct HexRecord
{
    uint8_t type = 0;
    uint16_t offset = 0;
    std::vector<uint8_t> data;
};

// Empty when the line is a well-formed record with a good checksum, else the fault.
std::string parseHexRecord(const std::string &line, HexRecord &record)
{
    std::vector<uint8_t> bytes;
    if (line[0] != ':' || !hexBytes(line, 1, bytes) || bytes.size() < 5)
    {
        return "not an Intel HEX record";
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 5)
    {
        return format_string("record announces %d data bytes but holds %d", static_cast<int>(count),
                             static_cast<int>(bytes.size()) - 5);
    }
    const uint8_t expected = static_cast<uint8_t>(0x100 - byteSum(bytes, bytes.size() - 1));
    if (bytes.back() != expected)
    {
        return format_string("bad checksum 0x%02x, expected 0x%02x", bytes.back(), expected);
    }
    record.offset = static_cast<uint16_t>(bigEndian(bytes, 1, 2));
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return std::string();
}

[[noreturn]] void hexFault(int line, const std::string &what)
{
    throw ImageError(format_string("Error: Intel HEX line %d: %s", line, what.c_str()));
}

void requireDataLength(const HexRecord &record, int line, size_t length)
{
    if (record.data.size() != length)
    {
        hexFault(line, format_string("record type 0x%02x needs %d data bytes, has %d", record.type,
                                     static_cast<int>(length), static_cast<int>(record.data.size())));
    }
}

// Where the data records land: a linear base (type 04) adds plainly; a segment base
// (type 02) wraps the offset inside its 64 KiB segment.
struct HexAddressing
{
    uint32_t base = 0;
    bool segmented = false;

    void addData(FirmwareImage &image, const HexRecord &record) const
    {
        const size_t count = record.data.size();
        if (!segmented || record.offset + count <= 0x10000)
        {
            image.add(uint64_t(base) + record.offset, record.data);
            return;
        }
        const size_t first = 0x10000 - record.offset;
        image.add(uint64_t(base) + record.offset, record.data.data(), first);
        image.add(base, record.data.data() + first, count - first);
    }
};

// One record: the fields given, then the checksum that makes all bytes sum to 0.
std::string hexRecord(const std::vector<uint8_t> &fields)
{
    std::string line = ":";
    uint8_t sum = 0;
    for (uint8_t byte : fields)
    {
        line += format_string("%02X", byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    return line + format_string("%02X\n", static_cast<uint8_t>(-sum));
}

} // namespace

bool isIntelHex(const std::vector<uint8_t> &content)
{
    return everyLineIs<HexRecord>(content, parseHexRecord);
}

bool beginsLikeIntelHex(const std::vector<uint8_t> &content)
{
    const std::string first = firstRecordText(content);
    return first.size() > 1 && first[0] == ':' && hexValue(first[1]) >= 0;
}

FirmwareImage readIntelHex(const std::vector<uint8_t> &content)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::IntelHex);
    HexAddressing addressing;
    bool ended = false;
    HexRecord record;
    for (const TextLine &line : recordLines(content))
    {
        if (ended)
        {
            hexFault(line.number, "text after the end-of-file record");
        }
        const std::string fault = parseHexRecord(line.text, record);
        if (!fault.empty())
        {
            hexFault(line.number, fault);
        }
        switch (record.type)
        {
            case 0x00:
                addressing.addData(image, record);
                break;
            case 0x01:
                requireDataLength(record, line.number, 0);
                ended = true;
                break;
            case 0x02:
                requireDataLength(record, line.number, 2);
                addressing.base = bigEndian(record.data, 0, 2) << 4;
                addressing.segmented = true;
                break;
            case 0x04:
                requireDataLength(record, line.number, 2);
                addressing.base = bigEndian(record.data, 0, 2) << 16;
                addressing.segmented = false;
                break;
            case 0x03:
            case 0x05:
                requireDataLength(record, line.number, 4);
                image.addNote(format_string("Note: start address record (type 0x%02x, 0x%08x) ignored", record.type,
                                            bigEndian(record.data, 0, 4)));
                break;
            default:
                hexFault(line.number, format_string("unknown record type 0x%02x", record.type));
        }
    }
    if (!ended)
    {
        throw ImageError("Error: Intel HEX image ends without an end-of-file record (type 01): truncated?");
    }
    return image;
}

IntelHexEncoder::IntelHexEncoder(uint32_t address) : RecordEncoder(address) {}

size_t IntelHexEncoder::recordBytes(uint64_t address) const
{
    // A record stays within one 64 KiB page: its 16-bit address must not wrap.
    return std::min(kRecordBytes, 0x10000 - static_cast<size_t>(address & 0xFFFF));
}

std::string IntelHexEncoder::record(uint64_t address, const uint8_t *data, size_t count)
{
    std::string text;
    // An upper half other than the one a reader starts with (0) needs its record.
    const uint32_t upper = static_cast<uint32_t>(address >> 16);
    if (upper != m_upper)
    {
        m_upper = upper;
        text += hexRecord({2, 0, 0, 4, static_cast<uint8_t>(m_upper >> 8), static_cast<uint8_t>(m_upper)});
    }
    std::vector<uint8_t> fields = {static_cast<uint8_t>(count), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address), 0};
    fields.insert(fields.end(), data, data + count);
    return text + hexRecord(fields);
}

std::string IntelHexEncoder::endRecord()
{
    return ":00000001FF\n";
}

std::string intelHexText(uint32_t address, const std::vector<uint8_t> &bytes)
{
    IntelHexEncoder encoder(address);
    return encodeWhole(encoder, bytes);
}
} // namespace orvo
