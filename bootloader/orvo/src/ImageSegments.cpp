/*
 * Keeps an image as segments sorted by address that neither overlap nor touch, and cuts a stream
 * of bytes into text records. FirmwareImage::add holds the segment rule by joining neighbours or
 * refusing the data. RecordEncoder holds bytes back until a record is full, and m_address is the
 * address of the first byte held.
 */
#include "orvo/ImageSegments.h"

#include <algorithm>

#include "orvo/utils.h"

namespace orvo
{
namespace
{
// One past the last 32-bit address; 64 bits are needed to express it.
const uint64_t kAddressSpace = 0x100000000ull;
} // namespace

void FirmwareImage::add(uint64_t address, const uint8_t *bytes, size_t count)
{
    if (count == 0)
    {
        return;
    }
    // The address is tested first, so the subtraction cannot wrap. At 0xfffffff0, 16 bytes end
    // exactly at the limit and pass; 17 are refused.
    if (address >= kAddressSpace || count > kAddressSpace - address)
    {
        throw ImageError(format_string("Error: image data at 0x%llx reaches past the 32-bit address space",
                                       static_cast<unsigned long long>(address)));
    }
    const uint64_t end = address + count;
    // Finds the first segment that starts after address. As segments are sorted and apart, only it
    // and the one before can collide with the new data.
    auto next = std::upper_bound(m_segments.begin(), m_segments.end(), address,
                                 [](uint64_t a, const ImageSegment &s) { return a < s.address; });
    ImageSegment *previous = (next == m_segments.begin()) ? nullptr : &*(next - 1);
    if (previous && previous->end() > address)
    {
        throw ImageError(format_string("Error: image segments overlap at 0x%08x", static_cast<unsigned>(address)));
    }
    if (next != m_segments.end() && end > next->address)
    {
        throw ImageError(format_string("Error: image segments overlap at 0x%08x", next->address));
    }

    // With segments 0x1000 to 0x1010 and 0x1020 onwards, 16 bytes added at 0x1010 touch both, and
    // all three become one.
    const bool joinsPrevious = previous && previous->end() == address;
    const bool joinsNext = next != m_segments.end() && end == next->address;
    if (joinsPrevious)
    {
        previous->data.insert(previous->data.end(), bytes, bytes + count);
        if (joinsNext)
        {
            // The next segment's bytes are copied before it is erased. previous stays valid, since
            // it lies ahead of the erased element.
            previous->data.insert(previous->data.end(), next->data.begin(), next->data.end());
            m_segments.erase(next);
        }
    }
    else if (joinsNext)
    {
        next->data.insert(next->data.begin(), bytes, bytes + count);
        next->address = static_cast<uint32_t>(address);
    }
    else
    {
        m_segments.insert(next, ImageSegment{static_cast<uint32_t>(address), std::vector<uint8_t>(bytes, bytes + count)});
    }
}

uint64_t FirmwareImage::byteCount() const
{
    uint64_t total = 0;
    for (const ImageSegment &segment : m_segments)
    {
        total += segment.data.size();
    }
    return total;
}

// Keeps each note once, in the order of first appearance.
void FirmwareImage::addNote(const std::string &note)
{
    if (std::find(m_notes.begin(), m_notes.end(), note) == m_notes.end())
    {
        m_notes.push_back(note);
    }
}

// Returns only full records; with 16-byte records, 40 bytes give two and leave 8 held. The record
// size is asked again for each address, so it may vary along the way.
std::string RecordEncoder::add(const uint8_t *data, size_t size)
{
    m_held.insert(m_held.end(), data, data + size);
    std::string text;
    while (!m_held.empty() && m_held.size() >= recordBytes(m_address))
    {
        text += takeRecord(recordBytes(m_address));
    }
    return text;
}

// Writes out a last short record too. A later add goes on at the address after it.
std::string RecordEncoder::flush()
{
    std::string text;
    while (!m_held.empty())
    {
        text += takeRecord(std::min(m_held.size(), recordBytes(m_address)));
    }
    return text;
}

std::string RecordEncoder::end()
{
    std::string text = flush();
    return text + endRecord();
}

std::string RecordEncoder::takeRecord(size_t count)
{
    // The record is made before the erase because it reads the held bytes in place.
    std::string text = record(m_address, m_held.data(), count);
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<long>(count));
    m_address += count;
    return text;
}

std::string encodeWhole(ImageEncoder &encoder, const std::vector<uint8_t> &bytes)
{
    // add runs in a statement of its own because the operands of + may be evaluated in either
    // order, and end must come last.
    std::string text = encoder.add(bytes.data(), bytes.size());
    return text + encoder.end();
}
} // namespace orvo
