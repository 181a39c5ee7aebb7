/*
 * Supplies the functions that make USB HID one of the transports, gathered in kHidTransport. A
 * port argument that names a hidraw node becomes usbHidNode in the config. open takes that node,
 * or finds one by vendor and product id when it is empty, and packetizer then takes over the
 * opened device and wraps it in a HidPacketizer.
 */
#include "orvo/HidTransport.h"

#include <stdexcept>

#include "orvo/HidPacketizer.h"
#include "orvo/HidPeripheral.h"
#include "orvo/utils.h"

namespace orvo
{
namespace
{
// Matches the text anywhere in the argument, so "/dev/hidraw3" is claimed, and so is another path
// that contains it.
bool claimsPort(const std::string &port)
{
    return port.find("hidraw") != std::string::npos;
}

// Returns an error text, empty on success, and changes config only then. fields needs at least one
// entry, as at(0) throws on an empty list.
std::string parseOptions(const std::vector<std::string> &fields, Transport::Config &config)
{
    if (fields.size() > 1)
    {
        return format_string("Error: a HID device takes no speed or node id: -p %s.\n", fields.at(0).c_str());
    }
    config.usbHidNode = fields.at(0);
    return std::string();
}

// Copies the HID settings alone and leaves the rest of config as it was.
void takeFields(const Transport::Config &options, Transport::Config &config)
{
    config.usbHidVid = options.usbHidVid;
    config.usbHidPid = options.usbHidPid;
    config.usbHidNode = options.usbHidNode;
}

std::unique_ptr<Peripheral> open(const Transport::Config &config, Clock &clock)
{
    (void)clock;
    // A node that was named wins, and the device list is then not read at all. Otherwise
    // hid_pick_node throws unless exactly one device matches.
    const std::string node = config.usbHidNode.empty()
                                 ? hid_pick_node(hidraw_list(), config.usbHidVid, config.usbHidPid)
                                 : config.usbHidNode;
    return std::unique_ptr<Peripheral>(new HidrawPeripheral(node));
}

// USB delivers a report whole or not at all, and the first command's response shows
// that the target is there: no ping.
PingPlan pingPlan(const Transport::Config &config, const Peripheral &opened)
{
    (void)config;
    (void)opened;
    return PingPlan{ false, 0, 0, 0, "Error: Initial ping failure: %s" };
}

std::unique_ptr<Packetizer> packetizer(std::unique_ptr<Peripheral> opened, const Transport::Config &config,
                                       Clock &clock)
{
    (void)clock;
    // The cast is tested while opened still owns the device, so the throw below frees it.
    HidPeripheral *device = dynamic_cast<HidPeripheral *>(opened.get());
    if (device == nullptr)
    {
        throw std::runtime_error("Error: the USB HID transport opened a device that moves no reports.\n");
    }
    // Ownership moves from the Peripheral pointer to a HidPeripheral one; without the release both
    // would delete the same device.
    opened.release();
    return std::unique_ptr<Packetizer>(
        new HidPacketizer(std::unique_ptr<HidPeripheral>(device), config.packetTimeoutMs));
}
} // namespace

// Insists on a single match, because picking one of several could address the wrong board. The
// pointers in matches refer into devices and are used only during this call.
std::string hid_pick_node(const std::vector<hidraw_device_info> &devices, uint16_t vendorId, uint16_t productId)
{
    std::vector<const hidraw_device_info *> matches;
    for (const hidraw_device_info &device : devices)
    {
        if (device.vendor_id == vendorId && device.product_id == productId)
        {
            matches.push_back(&device);
        }
    }
    const std::string ids = format_string("0x%04x:0x%04x", vendorId, productId);
    if (matches.empty())
    {
        throw std::runtime_error("Error: no USB HID device has the ids " + ids + "\n");
    }
    if (matches.size() > 1)
    {
        std::string text = format_string("Error: %zu USB HID devices have the ids %s; pick one with -p:\n",
                                         matches.size(), ids.c_str());
        for (const hidraw_device_info *device : matches)
        {
            // The serial number is text the device supplies, so it goes through hidraw_printable
            // before it reaches the message.
            const std::string serial = device->serial_number.empty() ? "(no serial number)"
                                                                     : hidraw_printable(device->serial_number);
            text += "  " + hidraw_printable(device->node) + "  serial number " + serial + "\n";
        }
        throw std::runtime_error(text);
    }
    return matches[0]->node;
}

// The entries are matched to the Transport fields by position, so their order must follow that of
// the struct.
const Transport kHidTransport = { Peripheral::kPeripheralType_UsbHid, claimsPort, parseOptions, takeFields,
                                  open,                               pingPlan,   packetizer };
} // namespace orvo
