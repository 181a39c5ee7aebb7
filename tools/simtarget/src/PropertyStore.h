// The answers to get-property: the model's values per tag, raw answers forced
// from the command line on top of them, and forced parameter counts.
#ifndef SIMTARGET_PROPERTY_STORE_H
#define SIMTARGET_PROPERTY_STORE_H

#include "Settings.h"
#include "TargetProtocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace simtarget
{
struct PropertyAnswer
{
    status_t status = kStatus_UnknownProperty;
    std::vector<uint32_t> values;
    // The parameterCount to put in the response header instead of 1 + values.
    std::optional<uint32_t> parameterCount;
};

class PropertyStore
{
public:
    // Fills every property from 1 to 25 from the settings; the changing ones
    // (verify-writes, security state, read margin, QuadSPI) start as their defaults
    // and are kept current by the model.
    explicit PropertyStore(const TargetSettings &settings);

    void set(uint8_t tag, status_t status, std::vector<uint32_t> values);
    bool isOverridden(uint8_t tag) const { return m_overrides.count(tag) != 0; }
    PropertyAnswer get(uint8_t tag) const;

private:
    std::map<uint8_t, PropertyAnswer> m_entries;
    std::map<uint8_t, std::vector<uint32_t>> m_overrides;
    std::map<uint8_t, uint32_t> m_counts;
};

// The six external-memory values reported once QuadSPI is configured.
std::vector<uint32_t> quadSpiAttributes();
} // namespace simtarget

#endif
