#include "orvo/SRecordFormat.h"

#include <algorithm>

#include "orvo/RecordText.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Address length in bytes per record type S0 to S9; 0 for the unused S4.
const size_t g_srecAddressLength[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct SRecord
{
    int type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

std::string parseSRecord(const std::string &line, SRecord &record)
{
    std::vector<uint8_t> bytes;
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || !hexBytes(line, 2, bytes) ||
        bytes.empty())
    {
        return "not an S-record";
    }
    record.type = line[1] - '0';
    const size_t addressLength = g_srecAddressLength[record.type];
    if (addressLength == 0)
    {
        return format_string("unknown record type S%d", record.type);
    }
    const size_t count = bytes[0];
    if (bytes.size() != count + 1)
    {
        return format_string("record announces %d bytes but holds %d", static_cast<int>(count),
                             static_cast<int>(bytes.size()) - 1);
    }
    if (count < addressLength + 1)
    {
        return format_string("record of %d bytes is too short for its address", static_cast<int>(count));
    }
    const uint8_t expected = static_cast<uint8_t>(~byteSum(bytes, bytes.size() - 1));
    if (bytes.back() != expected)
    {
        return format_string("bad checksum 0x%02x, expected 0x%02x", bytes.back(), expected);
    }
    record.address = bigEndian(bytes, 1, addressLength);
    record.data.assign(bytes.begin() + 1 + static_cast<long>(addressLength), bytes.end() - 1);
    return std::string();
}

[[noreturn]] void srecFault(int line, const std::string &what)
{
    throw ImageError(format_string("Error: S-record line %d: %s", line, what.c_str()));
}

// One S-record of `type` with a 32-bit address; its checksum is the ones'
// complement of the sum of the count, address and data bytes.
std::string sRecord(char type, uint32_t address, const uint8_t *data, size_t count)
{
    std::vector<uint8_t> fields = {static_cast<uint8_t>(4 + count + 1), static_cast<uint8_t>(address >> 24),
                                   static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
    fields.insert(fields.end(), data, data + count);
    std::string line = std::string("S") + type;
    uint8_t sum = 0;
    for (uint8_t byte : fields)
    {
        line += format_string("%02X", byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    return line + format_string("%02X\n", static_cast<uint8_t>(~sum));
}
} // namespace

bool isSRecord(const std::vector<uint8_t> &content)
{
    return everyLineIs<SRecord>(content, parseSRecord);
}

bool beginsLikeSRecord(const std::vector<uint8_t> &content)
{
    const std::string first = firstRecordText(content);
    return first.size() > 2 && first[0] == 'S' && first[1] >= '0' && first[1] <= '9' && hexValue(first[2]) >= 0;
}

FirmwareImage readSRecord(const std::vector<uint8_t> &content)
{
    FirmwareImage image;
    image.setFormat(ImageFormat::SRecord);
    uint32_t dataRecords = 0;
    bool ended = false;
    // The last record so far was a count that matched: some tools end a file there,
    // without a termination record, and the count shows nothing was cut off.
    bool countedToHere = false;
    SRecord record;
    for (const TextLine &line : recordLines(content))
    {
        if (ended)
        {
            srecFault(line.number, "text after the termination record");
        }
        const std::string fault = parseSRecord(line.text, record);
        if (!fault.empty())
        {
            srecFault(line.number, fault);
        }
        switch (record.type)
        {
            case 0:
                break;
            case 1:
            case 2:
            case 3:
                image.add(record.address, record.data);
                ++dataRecords;
                countedToHere = false;
                break;
            case 5:
            case 6:
            {
                const uint32_t mask = (record.type == 5) ? 0xFFFFu : 0xFFFFFFu;
                if (record.address != (dataRecords & mask))
                {
                    srecFault(line.number, format_string("record count %u does not match the %u data records before it",
                                                         record.address, dataRecords));
                }
                countedToHere = true;
                break;
            }
            default:
                image.addNote(format_string("Note: start address 0x%08x (S%d record) ignored", record.address,
                                            record.type));
                ended = true;
                break;
        }
    }
    if (!ended && !countedToHere)
    {
        throw ImageError("Error: S-record image ends without a termination record (S7, S8 or S9) or a record count "
                         "(S5, S6) after its last data record: truncated?");
    }
    return image;
}

SRecordEncoder::SRecordEncoder(uint32_t address) : RecordEncoder(address) {}

std::string SRecordEncoder::record(uint64_t address, const uint8_t *data, size_t count)
{
    return sRecord('3', static_cast<uint32_t>(address), data, count);
}

std::string SRecordEncoder::endRecord()
{
    return sRecord('7', 0, nullptr, 0);
}

std::string sRecordText(uint32_t address, const std::vector<uint8_t> &bytes)
{
    SRecordEncoder encoder(address);
    return encodeWhole(encoder, bytes);
}
} // namespace orvo
