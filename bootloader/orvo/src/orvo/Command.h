// The base of the bootloader commands: the words the user typed, the status and
// response words that came back, and their printing as text or as one JSON document.
#ifndef ORVO_COMMAND_H
#define ORVO_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/Protocol.h"

namespace orvo
{
class Packetizer;
class ProgressListener;
// The layouts (orvo/Packets.h) are the commands' own business: a caller of a
// command never reads a packet.
struct GenericResponsePacket;
struct ReadMemoryResponsePacket;
struct GetPropertyResponsePacket;
struct FlashReadOnceResponsePacket;
struct FlashReadResourceResponsePacket;

typedef std::vector<std::string> string_vector_t;
typedef std::vector<uint32_t> uint32_vector_t;

class Command
{
public:
    // The factory: the class whose command word equals argv[0], with its words
    // validated by init(); null for an unknown word or rejected arguments.
    static Command *create(const string_vector_t *argv);

    // The message of a status code, or "Unknown error code (%d)".
    static std::string getStatusMessage(status_t code);

    explicit Command(const string_vector_t &argv)
        : m_args(argv), m_responseValues(), m_responseDetails(), m_hasLocalError(false), m_bytesMoved(0),
          m_bytesAsked(0), m_progress(nullptr)
    {
    }
    virtual ~Command() {}

    virtual bool init() { return true; }
    virtual std::string getArg(int index) const { return m_args.at(static_cast<size_t>(index)); }
    virtual std::string getName() const { return getArg(0); }
    virtual size_t getArgCount() const { return m_args.size(); }
    virtual void sendTo(Packetizer &packetizer) { (void)packetizer; }
    virtual const uint32_vector_t *getResponseValues() const { return &m_responseValues; }
    // The JSON document of the recorded response.
    virtual std::string getResponse() const;
    // Checks a generic response to the command with `commandTag`; records its status.
    virtual bool processResponse(const GenericResponsePacket *packet, uint8_t commandTag);

    // Prints the recorded response as text lines, and as JSON in JSON mode.
    void logResponses() const;

    const std::string &getResponseDetails() const { return m_responseDetails; }

    // The command's data phase, if it has one, reports its progress to `listener`
    // (null, the default, for none), which must outlive the command's sendTo.
    void setProgressListener(ProgressListener *listener) { m_progress = listener; }

    // True when the command failed on the host's side: a data file it could not
    // open, read or write. The target's status alone would not show it.
    bool hasLocalError() const { return m_hasLocalError; }

    // The bytes the data phase moved: those the target acknowledged for a write,
    // those handed on for a read; 0 for a command without one.
    uint32_t getMovedCount() const { return m_bytesMoved; }

    // "Error: the data phase ended after %u of %u bytes" when the target reported
    // success although the data phase moved fewer bytes than the command asked
    // for; empty otherwise. A failure status explains a short phase by itself.
    std::string getDataPhaseError() const;

    // A number typed for an address, a count, a pattern or an argument: the whole
    // word in base-prefix notation (0x hexadecimal, a leading 0 octal), starting
    // with a digit, of at most 32 bits. False, with `value` untouched, otherwise.
    static bool parseNumber(const std::string &word, uint32_t &value);

protected:
    // The words a typed constructor records, so that the name, the JSON document
    // and a second init() see what a user would have typed for the same command.
    static std::string addressWord(uint32_t value);
    static std::string countWord(uint32_t value);

    // The generic check on raw response bytes (null included).
    bool processGenericResponse(const uint8_t *packet, uint8_t commandTag)
    {
        return processResponse(reinterpret_cast<const GenericResponsePacket *>(packet), commandTag);
    }

    // The checks every specific response shares. True when `packet` carries
    // `expectedTag` (and, with `refuseDataPhase`, announces no data phase); otherwise
    // the outcome is recorded: 10004 for none, the generic handler's status for a
    // generic response, 10000 for anything else.
    bool isExpectedResponse(const uint8_t *packet, uint8_t commandTag, uint8_t expectedTag,
                            const char *expectedTagName, bool refuseDataPhase);

    // Records what a read delivered: the byte-count word and "Read %d of %d bytes.".
    void recordReadCount(uint32_t received, uint32_t requested);
    // Records what a write delivered: "Wrote %d of %d bytes.".
    void recordWriteCount(uint32_t written, uint32_t declared);

    // A response that opens an incoming data phase: a refusal records its status;
    // an acceptance records nothing, as the final response's status comes later.
    bool acceptsDataPhase(status_t status);

    string_vector_t m_args;
    uint32_vector_t m_responseValues;
    std::string m_responseDetails;
    bool m_hasLocalError;
    // What the data phase moved and what the command asked for; both 0 without one.
    uint32_t m_bytesMoved;
    uint32_t m_bytesAsked;
    ProgressListener *m_progress;
};
} // namespace orvo

#endif
