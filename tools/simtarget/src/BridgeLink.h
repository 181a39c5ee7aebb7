// The target's byte link when the simulated bus-bridge adapter stands between it
// and the host: reading serves the host's adapter commands until one carries bytes
// for the target, and what the target writes waits in the adapter for the host's
// reads. The target thus runs between two of the adapter's exchanges, and has
// answered everything it was sent before the host's next read is served.
#ifndef SIMTARGET_BRIDGE_LINK_H
#define SIMTARGET_BRIDGE_LINK_H

#include "BridgeAdapter.h"
#include "ByteLink.h"

namespace simtarget
{
class BridgeLink : public ByteLink
{
public:
    // `host` is the adapter's serial line.
    BridgeLink(ByteLink &host, EventLog &log, const AdapterSettings &settings);

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

private:
    void answerHost();

    ByteLink &m_host;
    EventLog &m_log;
    BridgeAdapter m_adapter;
};
} // namespace simtarget

#endif
