// The two property commands: get-property reads one property of the target and
// turns its values into one readable line; set-property writes one property.
#ifndef ORVO_PROPERTYCOMMANDS_H
#define ORVO_PROPERTYCOMMANDS_H

#include <cstdint>
#include <string>

#include "orvo/Command.h"
#include "orvo/Protocol.h"

namespace orvo
{
class GetProperty : public Command
{
public:
    explicit GetProperty(const string_vector_t &argv);
    // Asks for `property`, which need not be in the property table.
    explicit GetProperty(const property_t &property, uint32_t memoryId = 0);

    // get-property <tag or name> [memory id]
    bool init() override;
    // Tag 0 only lists the property table; any other tag asks the target.
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    // Records the status and the property values and builds the detail text.
    // Raises std::out_of_range when the response holds fewer values than the
    // property's text needs or a mask bit lies beyond its table.
    virtual bool processResponse(const GetPropertyResponsePacket *packet);
    // Hands a generic response to the generic handler with tag 7.
    virtual bool processResponse(const uint8_t *packet);

protected:
    void listProperties();
    std::string formatDetails(const uint32_vector_t &values) const;
    // Value `index` of the response; a response too short for its property's text
    // raises std::out_of_range naming the property.
    uint32_t valueAt(const uint32_vector_t &values, size_t index) const;
    std::string formatExternalMemoryAttributes(const uint32_vector_t &values) const;

    property_t m_property;
    uint32_t m_memoryId;
};

class SetProperty : public Command
{
public:
    explicit SetProperty(const string_vector_t &argv);
    SetProperty(uint32_t propertyTag, uint32_t propertyValue);

    // set-property <tag> <value>
    bool init() override;
    void sendTo(Packetizer &packetizer) override;

    using Command::processResponse;
    // Hands the response to the generic handler with tag 12.
    virtual bool processResponse(const uint8_t *packet);

protected:
    uint32_t m_propertyTag;
    uint32_t m_propertyValue;
};
} // namespace orvo

#endif
