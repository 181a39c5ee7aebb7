// The USB HID transport: -p /dev/hidrawN, or the device -u finds by its ids.
#ifndef ORVO_HIDTRANSPORT_H
#define ORVO_HIDTRANSPORT_H

#include <string>
#include <vector>

#include "orvo/Transport.h"
#include "orvo/hidraw.h"

namespace orvo
{
extern const Transport kHidTransport;

// The bootloader's USB ids, which -u takes when it names none.
const uint16_t kDefaultUsbVid = 0x1209;
const uint16_t kDefaultUsbPid = 0x0001;

// The node among `devices` that has the ids; throws std::runtime_error when none has
// them, and when several do, listing them (node and serial number) to pick from.
std::string hid_pick_node(const std::vector<hidraw_device_info> &devices, uint16_t vendorId, uint16_t productId);
} // namespace orvo

#endif
