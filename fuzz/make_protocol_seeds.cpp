// Writes the seeds of the protocol fuzz targets into the directory named on the
// command line, one subdirectory per target: sound exchanges of frames and packets,
// which carry CRCs and so are generated rather than shipped, and argument vectors
// and secure-boot files behind their refusal point, which hold NUL bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ResponseCommands.h"
#include "crc16.h"

namespace
{
// Builds sample inputs for six fuzz targets out of small helpers that each return a byte vector,
// and writes every sample to its own file. Parameter words become a packet, a packet becomes a
// frame with its CRC, and helpers such as segment, packets, spiTransfer and hidReport then wrap
// these in the layout one target expects its input in. One function per target returns its named
// seeds, and main passes each list to writeSeeds in turn. These layouts mirror how the targets
// take their input apart, so a change to a target's input format, command list or size bound has
// to be matched here.
typedef std::vector<uint8_t> Bytes;

// The first byte of every frame, followed by one of the types below. The ack, nak, ack-abort and
// ping frames are just these two bytes.
const uint8_t kStart = 0x5A;
const uint8_t kAck = 0xA1;
const uint8_t kNak = 0xA2;
const uint8_t kAckAbort = 0xA3;
const uint8_t kCommand = 0xA4;
const uint8_t kData = 0xA5;
const uint8_t kPing = 0xA6;
const uint8_t kPingResponse = 0xA7;

// Packet tags, the first byte of a packet inside a frame. Some share a value with a frame type
// (0xA3 is also kAckAbort, 0xA7 also kPingResponse); only the position tells them apart, so the
// two groups must not be mixed.
const uint8_t kGenericResponse = 0xA0;
const uint8_t kReadMemoryResponse = 0xA3;
const uint8_t kGetPropertyResponse = 0xA7;
const uint8_t kFlashReadOnceResponse = 0xAF;
const uint8_t kFlashReadResourceResponse = 0xB0;

// Joins the parts in the order given and leaves them unchanged, so a caller can use the same
// piece, such as a stored response, in several seeds. Empty parts add nothing.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Appends the word lowest byte first whatever the byte order of the machine: 0x50010200 goes out
// as 00 02 01 50.
void putLe32(Bytes &out, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

// A command or response packet: header, then the words as parameters.
Bytes packet(uint8_t tag, uint8_t flags, const std::vector<uint32_t> &words)
{
    // The fourth byte counts the words, not the bytes. A generic response with words 0 and 7
    // becomes A0 00 00 02, then 00 00 00 00 and 07 00 00 00, 12 bytes in all.
    Bytes bytes{ tag, flags, 0, static_cast<uint8_t>(words.size()) };
    for (uint32_t word : words)
    {
        putLe32(bytes, word);
    }
    return bytes;
}

// Lays out start byte, type, two length bytes, two CRC bytes and the payload, so a frame is 6
// bytes longer than its payload. Length and CRC both go low byte first.
Bytes frame(uint8_t type, const Bytes &payload)
{
    Bytes bytes{ kStart, type, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8) };
    // The CRC covers the header and the payload but not itself, although it is sent between them.
    // It is therefore computed over a joined copy before its bytes are added to the header.
    const Bytes covered = cat({ bytes, payload });
    const uint16_t crc = crc16_compute(covered.data(), static_cast<uint32_t>(covered.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return cat({ bytes, payload });
}

// A frame without length, payload or CRC: an ack, a nak, an ack-abort or a ping.
Bytes sync(uint8_t type)
{
    return { kStart, type };
}

// Unlike frame(), this layout has no length field and carries its CRC at the end. The CRC covers
// the 8 bytes before it, which makes the whole response 10 bytes; the adapter-spi seed reads back
// exactly that many after its ping.
Bytes pingResponse(uint32_t version)
{
    Bytes bytes{ kStart, kPingResponse };
    putLe32(bytes, version);
    bytes.push_back(0);
    bytes.push_back(0);
    const uint16_t crc = crc16_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// Bytes that go up by one from `first`, wrapping after 255. Consecutive data packets continue the
// count (32 bytes from 0, then 8 from 32), so a lost or swapped packet shows in the data.
Bytes counting(size_t count, uint8_t first)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
    {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

// The name becomes the file name inside the target's directory, so it must be unique within one
// list: a second seed of the same name would overwrite the first.
struct Seed
{
    std::string name;
    Bytes bytes;
};

// --- packetizer: a call byte (call % 8, with the rest of its bits as the call's
// argument) and for a write its length byte, then the target's segments as a length
// byte and that many bytes: the one on the line when the call starts, then one for
// each write of the host.
Bytes call(uint8_t kind, uint8_t argument = 0)
{
    // The kind sits in the low three bits and the argument in the five above, so an argument must
    // stay below 32. The ping seed's 0x12 gives 0x12 << 3 | 4 = 0x94, and 0x94 % 8 is 4 again.
    return { static_cast<uint8_t>(kind | (argument << 3)) };
}

// The argument bits of the call byte stay zero here; the length travels in a byte of its own.
Bytes writeCall(uint8_t kind, uint8_t length)
{
    return { kind, length };
}

// Without an argument this is a single 0 byte, a segment in which the target sends nothing. It
// still has to be there, because segments are matched to the call's start and to the host's writes
// by position. The length is one byte, so a segment holds at most 255 bytes.
Bytes segment(const Bytes &bytes = Bytes())
{
    return cat({ Bytes{ static_cast<uint8_t>(bytes.size()) }, bytes });
}

// The values are the remainders of the call byte divided by 8, so they are part of the input
// format and can't be renumbered freely.
enum
{
    kReadCommand = 0,
    kReadData = 1,
    kWriteCommand = 2,
    kWriteData = 3,
    kPingCall = 4,
    kAbort = 5,
    kSync = 6,
    kFinalize = 7,
};

std::vector<Seed> packetizerSeeds()
{
    const Bytes response = frame(kCommand, packet(kGenericResponse, 0, { 0, 7 }));
    Bytes badCrc = frame(kCommand, packet(kGenericResponse, 0, { 0, 3 }));
    // Byte 4 is the low CRC byte. Flipping all its bits makes the CRC wrong for certain while
    // header and payload stay sound.
    badCrc[4] ^= 0xFF;
    // The 6 bytes before the payload and the first 3 of the 12 payload bytes, so the frame ends in
    // the middle of its packet.
    const Bytes cutShort(response.begin(), response.begin() + 9);
    // The length field says 0x40, 64 bytes, twice the largest packet of 32. Only two payload bytes
    // follow, and the CRC bytes are fixed rather than computed.
    const Bytes tooLong{ kStart, kData, 0x40, 0x00, 0x12, 0x34, 0x01, 0x02 };
    // In each seed a call is followed by its starting segment and then by one segment per host
    // write. In write-then-read the ack and the response share one segment, so the response is
    // already on the line when the read call starts, and that call's own segment is empty. The
    // data-phase seed announces 40 bytes and delivers them as frames of 32 and 8.
    return {
        { "read-command", cat({ call(kReadCommand), segment(response), call(kFinalize), segment() }) },
        { "write-then-read", cat({ writeCall(kWriteCommand, 12), segment(), segment(cat({ sync(kAck), response })),
                                   call(kReadCommand), segment(), call(kFinalize), segment() }) },
        { "nak-then-ack", cat({ writeCall(kWriteCommand, 8), segment(), segment(sync(kNak)), segment(sync(kAck)) }) },
        { "ack-abort", cat({ writeCall(kWriteData, 32), segment(), segment(sync(kAckAbort)) }) },
        { "data-phase", cat({ call(kReadCommand), segment(frame(kCommand, packet(kReadMemoryResponse, 1, { 0, 40 }))),
                              call(kReadData), segment(), segment(frame(kData, counting(32, 0))), call(kReadData),
                              segment(), segment(frame(kData, counting(8, 32))), call(kAbort), segment(),
                              call(kReadCommand), segment(), segment(response), call(kSync), segment(),
                              segment() }) },
        { "bad-crc-repeat", cat({ call(kReadCommand), segment(badCrc), segment(response) }) },
        { "cut-short-repeat", cat({ call(kReadCommand), segment(cutShort), segment(response) }) },
        { "too-long-repeat", cat({ call(kReadData), segment(tooLong), segment(frame(kData, counting(4, 0))) }) },
        { "target-pings", cat({ call(kReadCommand), segment(sync(kPing)), segment(), segment(), call(kReadCommand),
                                segment(response) }) },
        { "ping", cat({ call(kPingCall, 0x12), segment(), segment(pingResponse(0x50010200)) }) },
        { "noise", cat({ call(kReadData), segment(cat({ Bytes{ 0x00, 0xFF, 0x5A, 0x00, 0x5A }, frame(kData, Bytes()) })) }) },
    };
}

// --- response: the command line's index, then packets as a length byte and payload.
Bytes packets(std::initializer_list<Bytes> list)
{
    Bytes bytes;
    for (const Bytes &payload : list)
    {
        // A payload must not exceed 32 bytes: the response target takes a larger length byte as a
        // failed read with no payload behind it, and would then read the payload's own bytes as
        // further lengths.
        bytes.push_back(static_cast<uint8_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

std::vector<Seed> responseSeeds()
{
    // Only the position of a line is stored in a seed, never its text, so the data file's path can
    // be left empty here. The receive-sb-file line is looked up with an empty path for the same
    // reason.
    const std::vector<std::vector<std::string>> lines = fuzzing::responseCommandLines("");
    // Finds the line that equals `words` in every word and returns its position as the seed's
    // first byte. That byte can only name the first 256 lines. A line missing from the list ends
    // the program, so a changed list can't quietly turn a seed into one for another command.
    auto index = [&lines](const std::vector<std::string> &words) {
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (lines[i] == words)
            {
                return Bytes{ static_cast<uint8_t>(i) };
            }
        }
        std::fprintf(stderr, "make_protocol_seeds: no command line '%s'\n", words[0].c_str());
        // By now main has already written the packetizer seeds; they stay in place.
        std::exit(1);
    };
    // In a generic response the first word is the status and the second the tag of the command
    // answered. Commands with a data phase get two answers: read-memory gets a response with flag
    // 1, 64 bytes as two packets of 32, then a closing generic response. In execute-silent the
    // byte 0xFF is above 32 and odd, which the target turns into a timeout.
    std::vector<Seed> seeds = {
        { "reset", cat({ index({ "reset" }), packets({ packet(kGenericResponse, 0, { 0, 11 }) }) }) },
        { "erase-failed", cat({ index({ "flash-erase-all" }), packets({ packet(kGenericResponse, 0, { 10200, 1 }) }) }) },
        { "read-memory", cat({ index({ "read-memory", "0x1000", "64", "/dev/null" }),
                               packets({ packet(kReadMemoryResponse, 1, { 0, 64 }), counting(32, 0), counting(32, 32),
                                         packet(kGenericResponse, 0, { 0, 3 }) }) }) },
        { "write-memory", cat({ index({ "write-memory", "0x1000", fuzzing::kResponseHexData }),
                                packets({ packet(kGenericResponse, 0, { 0, 4 }), packet(kGenericResponse, 0, { 0, 4 }) }) }) },
        { "receive-sb-file", cat({ index({ "receive-sb-file", "" }), packets({ packet(kGenericResponse, 0, { 0, 8 }),
                                                                           packet(kGenericResponse, 0, { 0, 8 }) }) }) },
        { "read-once", cat({ index({ "flash-read-once", "1", "8" }),
                             packets({ packet(kFlashReadOnceResponse, 0, { 0, 8, 0x11223344, 0x55667788 }) }) }) },
        { "read-resource", cat({ index({ "flash-read-resource", "0", "8", "1", "/dev/null" }),
                                 packets({ packet(kFlashReadResourceResponse, 1, { 0, 8 }), counting(8, 0),
                                           packet(kGenericResponse, 0, { 0, 16 }) }) }) },
        { "execute-silent", cat({ index({ "execute", "0x1000", "0", "0x20001000" }), Bytes{ 0xFF } }) },
        { "wrong-tag", cat({ index({ "call", "0x1000", "0" }), packets({ packet(kGetPropertyResponse, 0, { 0, 10 }) }) }) },
    };
    // get-property of every tag, with a full packet of values.
    for (int tag = 1; tag <= 25; ++tag)
    {
        // Four header bytes and seven words make 32 bytes, the longest packet that is not taken as
        // a failed read. Each tag from 1 to 25 needs its own get-property line in the command
        // list, or index() stops the program.
        seeds.push_back({ "get-property-" + std::to_string(tag),
                          cat({ index({ "get-property", std::to_string(tag) }),
                                packets({ packet(kGetPropertyResponse, 0,
                                                 { 0, 0x4B010200, 0x1FFF8000, 0x7F, 0x1000, 3, 0x20000 }) }) }) });
    }
    // Tag 25 with a further word is a separate line of the list, since lines are compared as a
    // whole.
    seeds.push_back({ "get-property-ext", cat({ index({ "get-property", "25", "1" }),
                                                packets({ packet(kGetPropertyResponse, 0,
                                                                 { 0, 0x1F, 0x60000000, 0x4000, 0x100, 0x1000, 0x10000 }) }) }) });
    return seeds;
}

// --- simtarget: a set-up byte, then the host's bytes.
Bytes command(uint8_t tag, const std::vector<uint32_t> &params, uint8_t flags = 0)
{
    // Flags come last here, unlike in packet(), because they are nearly always 0. The write-memory
    // seed passes 1, as data frames follow its command.
    return frame(kCommand, packet(tag, flags, params));
}

// An SPI transfer through the adapter: write `bytes`, then read `readCount`.
Bytes spiTransfer(const Bytes &bytes, uint16_t readCount)
{
    // Both counts are 16 bits, low byte first. Writing the two-byte ping and reading 10 bytes
    // gives 04 02 00 0A 00 5A A6.
    Bytes header{ 0x04, static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8),
                  static_cast<uint8_t>(readCount), static_cast<uint8_t>(readCount >> 8) };
    return cat({ header, bytes });
}

std::vector<Seed> simtargetSeeds()
{
    // Bit 0 clear leaves out the adapter and bit 1 clear starts the target unsecured. The secured
    // seed begins with 2 instead, and the adapter seeds with 1.
    const Bytes direct{ 0 };
    const Bytes ack = sync(kAck);
    // What the target writes is dropped, so the host's acks are laid down in advance, at the
    // places where the target will wait for them. The four acks of read-memory fit a response,
    // data packets of 32 and 8 bytes and a final response. The nak-bad-crc seed first sends a
    // frame whose CRC bytes are plain zeros, then the same command framed properly.
    return {
        { "ping-get-property", cat({ direct, sync(kPing), command(7, { 1, 0 }), ack }) },
        { "write-memory", cat({ direct, command(4, { 0x1FFF8000, 40 }, 1), ack, frame(kData, counting(32, 0)),
                                frame(kData, counting(8, 32)), ack }) },
        { "read-memory", cat({ direct, command(3, { 0x1FFF8000, 40 }), ack, ack, ack, ack }) },
        { "fill-erase", cat({ direct, command(5, { 0x8000, 0x100, 0xAABBCCDD }), ack,
                              command(2, { 0x8000, 0x1000 }), ack, command(1, { 0 }), ack }) },
        { "once-resource", cat({ direct, command(14, { 2, 4, 0x12345678 }), ack, command(15, { 2, 4 }), ack,
                                 command(16, { 0, 8, 1 }), ack, ack, ack }) },
        { "secured", cat({ Bytes{ 2 }, command(3, { 0, 4 }), ack, command(6, { 0xA5C3E1F7, 0xB9D2846E }), ack,
                           command(13, {}), ack }) },
        { "nak-bad-crc", cat({ direct, Bytes{ 0x5A, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00 },
                               command(11, {}), sync(kNak), ack }) },
        { "adapter-spi", cat({ Bytes{ 1, 0x00, 0x01 }, spiTransfer(sync(kPing), 10),
                               spiTransfer(command(7, { 1, 0 }), 0), spiTransfer(Bytes(), 2),
                               spiTransfer(ack, 0), spiTransfer(Bytes(), 24) }) },
        // Every adapter set-up command once, in the mode it belongs to.
        { "adapter-setup", Bytes{ 1,    0x40, 1,    2,    3,    0x80, 1,    2,    1,    0x20, 0x32, 0,    0,
                                  0,    0x01, 0x60, 0xE8, 0x03, 0,    0,    0x82, 0x00, 0x02, 0x70, 0x10, 0x60,
                                  0x64, 0,    0,    0,    0x00, 0x07, 0x40, 0x04, 0,    0,    0,    0x30, 0x21,
                                  0x03, 0,    0,    0x20, 0x23, 0x01, 0,    0,    0x0F } },
    };
}

// --- options: argument words separated by NUL bytes.
Bytes words(std::initializer_list<const char *> list)
{
    Bytes bytes;
    // A flag rather than a test for empty `bytes`, so that an empty first word would still be
    // followed by its separator.
    bool first = true;
    for (const char *word : list)
    {
        if (!first)
        {
            bytes.push_back(0);
        }
        first = false;
        // The length leaves out the word's own NUL, so words are separated but the last one is not
        // terminated.
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
    }
    return bytes;
}

std::vector<Seed> optionSeeds()
{
    // The seeds vary how an option is written: its value as the next word, joined by '=' or ':',
    // or packed into the same word as in -t100, along with shortened and unknown names.
    return {
        { "port", words({ "-p", "/dev/ttyUSB0,115200", "-t", "500", "--", "get-property", "1" }) },
        { "long", words({ "--port=/dev/ttyS0", "--timeout", "100", "--json", "--noping", "reset" }) },
        { "cluster", words({ "-Vjn", "-t100", "-fd", "flash-erase-all" }) },
        { "vantro", words({ "-b", "spi,1000,1,1,lsb", "--usb", "0x1209,0x0002", "-u" }) },
        { "prefix", words({ "--ver", "--he", "--vantro:i2c,0x10,100", "-x", "--bogus", "-" }) },
        { "guess", words({ "-port", "can0", "--V", "--p:x" }) },
    };
}

// --- HID reports: the descriptor behind its two length bytes, then the script.
// The bootloader's report descriptor: reports 1 and 2 out, 3 and 4 in, each `count`
// bytes without its id.
Bytes hidDescriptor(uint8_t count)
{
    Bytes bytes = { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08 };
    // Each pair is a report id and the item byte that makes the report an output (0x91) or an
    // input (0x81).
    const uint8_t reports[][2] = { { 1, 0x91 }, { 2, 0x91 }, { 3, 0x81 }, { 4, 0x81 } };
    for (const auto &report : reports)
    {
        bytes.insert(bytes.end(), { 0x85, report[0], 0x09, 0x01, 0x95, count, report[1], 0x02 });
    }
    bytes.push_back(0xC0);
    // The length is taken after the last byte has been added: 14 opening bytes, 8 for each of the
    // four reports and 1 closing byte give 47, stored as 2F 00.
    return cat({ Bytes{ static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8) }, bytes });
}

// One input report as the script holds it: its length, then the report (id, a
// zero, the packet's length, the packet, zeros up to `size`).
Bytes hidReport(uint8_t id, const Bytes &packet, uint8_t size = 36)
{
    // The packet starts at byte 4, so the default of 36 holds a full packet of 32. A bigger packet
    // enlarges the report, which keeps the copy below within bounds. The size counts the id while
    // the descriptor's count does not: 36 goes with hidDescriptor(35), and 64 with
    // hidDescriptor(63).
    Bytes report(std::max<size_t>(size, packet.size() + 4), 0);
    report[0] = id;
    // An empty packet leaves 0 here; read-phase-ended-early uses such a report to end the data
    // after the first 32 bytes.
    report[2] = static_cast<uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), report.begin() + 4);
    return cat({ Bytes{ static_cast<uint8_t>(report.size()) }, report });
}

// Reports that arrive together: their count, then each.
Bytes batch(std::initializer_list<Bytes> reports)
{
    // An empty list gives a single 0 byte, which keeps the place of a moment at which nothing
    // arrives.
    return cat({ Bytes{ static_cast<uint8_t>(reports.size()) }, cat(reports) });
}

// The script's calls: 0 read a response, 1 read data, 2 and 3 write a command or
// data (a length byte follows), 4 abandon, 5 a read phase, 6 a write phase. A batch
// arrives as each call starts and one for each report the host writes.
std::vector<Seed> hidReportSeeds()
{
    const Bytes none = batch({});
    const Bytes okay = hidReport(3, packet(kGenericResponse, 0, { 0, 4 }));
    // Batches must match the calls one for one. In get-property the command write takes an empty
    // batch at its start and the response with its one report, so the read that follows starts
    // with nothing new. In write-phase-ended-early the refusal, status 104, comes with the third
    // report written. The report in length-beyond-the-report claims 33 bytes but holds 4, and
    // push-pop-long-item is a descriptor with no script behind it.
    return {
        { "get-property", cat({ hidDescriptor(35), Bytes{ 2, 12 }, none,
                                batch({ hidReport(3, packet(kGetPropertyResponse, 0, { 0, 0x4B020100 })) }),
                                Bytes{ 0 }, none }) },
        { "read-phase", cat({ hidDescriptor(35), Bytes{ 5 },
                              batch({ hidReport(4, counting(32, 0)), hidReport(4, counting(32, 32)),
                                      hidReport(4, counting(8, 64)), okay }) }) },
        { "read-phase-ended-early", cat({ hidDescriptor(35), Bytes{ 5 },
                                          batch({ hidReport(4, counting(32, 0)), hidReport(4, {}), okay }) }) },
        { "write-phase-ended-early", cat({ hidDescriptor(35), Bytes{ 6 }, none, none, none,
                                           batch({ hidReport(3, packet(kGenericResponse, 0, { 104, 4 })) }) }) },
        { "abandon", cat({ hidDescriptor(35), Bytes{ 3, 32 }, none, none, Bytes{ 4 }, none, batch({ okay }),
                           Bytes{ 0 }, none }) },
        { "larger-reports", cat({ hidDescriptor(63), Bytes{ 2, 8 }, none,
                                  batch({ hidReport(3, packet(kGenericResponse, 0, { 0, 7 }), 64) }), Bytes{ 0 },
                                  none }) },
        { "length-beyond-the-report", cat({ hidDescriptor(35), Bytes{ 1 }, batch({ Bytes{ 8, 4, 0, 33, 0, 1, 2, 3, 4 } }) }) },
        { "wrong-id", cat({ hidDescriptor(35), Bytes{ 0 }, batch({ hidReport(7, counting(8, 0)) }) }) },
        { "no-report-ids", cat({ Bytes{ 14, 0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40,
                                       0x81, 0x02, 0xC0 },
                                 Bytes{ 0 }, batch({ okay }) }) },
        { "push-pop-long-item", Bytes{ 12, 0, 0xA4, 0x75, 0x08, 0x95, 0x23, 0xB4, 0xFE, 0x02, 0x01, 0xAA, 0xBB, 0xB4 } },
    };
}

// Two bytes naming the data packet the target refuses (little-endian; beyond the
// last, none), then the secure-boot file.
Seed secureBootSeed(const char *name, uint16_t refusedPacket, size_t fileSize)
{
    Bytes input = { static_cast<uint8_t>(refusedPacket), static_cast<uint8_t>(refusedPacket >> 8) };
    for (size_t i = 0; i < fileSize; ++i)
    {
        // Steps of 7 run through all 256 byte values before repeating, so packets near each other
        // differ and a misplaced one is noticed when the target compares the bytes.
        input.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    return { name, input };
}

std::vector<Seed> secureBootSeeds()
{
    // 0xFFFF lies beyond the last packet of even the largest file here, so nothing is refused. A
    // file of 100 bytes goes out as packets 0 to 3, the last holding 4 bytes, which makes 3 the
    // last one to refuse. The sizes 8192 and 8193 sit on either side of kFileBound in the
    // secure-boot target and have to move with it.
    return {
        secureBootSeed("empty", 0xFFFF, 0),
        secureBootSeed("one-byte", 0xFFFF, 1),
        secureBootSeed("one-packet", 0xFFFF, 32),
        secureBootSeed("packet-and-a-byte", 0xFFFF, 33),
        secureBootSeed("refused-at-once", 0, 100),
        secureBootSeed("refused-at-the-last", 3, 100),
        secureBootSeed("at-the-bound", 0xFFFF, 8192),
        secureBootSeed("over-the-bound", 0xFFFF, 8193),
    };
}

bool writeSeeds(const std::string &directory, const std::vector<Seed> &seeds)
{
    // Only the last level is created, so the directory given to the program must exist already. A
    // subdirectory left from an earlier run is reused: seeds of the same name are overwritten, and
    // other files in it stay.
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
    {
        std::perror(directory.c_str());
        return false;
    }
    for (const Seed &seed : seeds)
    {
        const std::string path = directory + "/" + seed.name;
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file)
        {
            std::perror(path.c_str());
            return false;
        }
        const bool written = std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) == seed.bytes.size();
        // fclose comes first in the condition so that the file is closed even after a short write.
        // It also reports data that could not be flushed, which the fwrite count alone would miss.
        if (std::fclose(file) != 0 || !written)
        {
            std::perror(path.c_str());
            return false;
        }
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_protocol_seeds DIRECTORY\n");
        return 2;
    }
    const std::string root = argv[1];
    // The chain stops at the first list that can't be written. Later lists are then not even
    // built, and the files written before the failure remain.
    const bool ok = writeSeeds(root + "/fuzz_packetizer", packetizerSeeds()) &&
                    writeSeeds(root + "/fuzz_response", responseSeeds()) &&
                    writeSeeds(root + "/fuzz_simtarget", simtargetSeeds()) &&
                    writeSeeds(root + "/fuzz_options", optionSeeds()) &&
                    writeSeeds(root + "/fuzz_secure_boot", secureBootSeeds()) &&
                    writeSeeds(root + "/fuzz_hid_reports", hidReportSeeds());
    return ok ? 0 : 1;
}
