// The byte-transport interface under the framing protocol. A peripheral moves
// raw bytes and knows nothing of frames.
#ifndef ORVO_PERIPHERAL_H
#define ORVO_PERIPHERAL_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "orvo/Protocol.h"
#include "orvo/VantroSetup.h"

namespace orvo
{
// The transport's device went away mid-run (unplugged, hung up). Nothing more can
// reach the target, so this ends the run at once instead of waiting out time-outs.
class LinkLostError : public std::runtime_error
{
public:
    explicit LinkLostError(const std::string &message) : std::runtime_error(message) {}
};

class Peripheral
{
public:
    enum _peripheral_types
    {
        kPeripheralType_Uart = 1,
        kPeripheralType_Can = 2,
        kPeripheralType_VantroUart = 3,
        kPeripheralType_UsbHid = 4,
    };

    // The single description of the transport a run uses.
    struct PeripheralConfigData
    {
        int peripheralType;
        std::string comPortName;
        int64_t comPortSpeed;
        std::string canDevice;
        int canNodeId;
        uint32_t packetTimeoutMs;
        uint16_t usbHidVid;
        uint16_t usbHidPid;
        // The hidraw node -p named; empty to find the device by its ids.
        std::string usbHidNode;
        bool ping;
        VantroSetup::VantroConfigData vantroConfig;

        // Every field starts defined; a speed of 0 means no wait after the ping reply.
        PeripheralConfigData()
            : peripheralType(0), comPortSpeed(0), canNodeId(0), packetTimeoutMs(5000), usbHidVid(0), usbHidPid(0),
              ping(true), vantroConfig(kVantroFunction_None)
        {
        }
    };

    virtual ~Peripheral() {}

    // 0 when all wanted bytes arrived, kStatus_Timeout (5) otherwise; the count read
    // goes to `actualBytes` when given. A time-out of 0 selects the transport's default.
    virtual status_t read(uint8_t *buffer, uint32_t requestedBytes, uint32_t *actualBytes, uint32_t timeoutMs) = 0;

    // 0 when every byte went out, a failure status otherwise.
    virtual status_t write(const uint8_t *buffer, uint32_t byteCount) = 0;
};
} // namespace orvo

#endif
