// One way of reaching a target, as a row of the connection's transport table: how
// its option value fills the transport record, how its device opens, how the
// connection first pings over it and which packetizer runs over it. A new transport
// is a file pair that defines one row, and its entry in the table of
// TransportFactory.cpp.
#ifndef ORVO_TRANSPORT_H
#define ORVO_TRANSPORT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvo/Clock.h"
#include "orvo/Packetizer.h"
#include "orvo/Peripheral.h"

namespace orvo
{
// The connection's first ping over a freshly opened transport.
struct PingPlan
{
    bool wanted; // false when no target stands behind the transport
    int retries;
    unsigned int delay;
    int speed; // bits per second of the line; 0 adds no wait after the reply
    const char *failureFormat; // takes the status message
};

struct Transport
{
    typedef Peripheral::PeripheralConfigData Config;

    // The record's peripheralType this row serves.
    int peripheralType;
    // True when a -p value naming `port` selects this transport; null when -p never
    // selects it (the bus bridge rides on the serial port -b chooses).
    bool (*claimsPort)(const std::string &port);
    // Fills this transport's fields of the record from the comma-separated fields of
    // its option value; an empty text when they are accepted, else the finished message.
    std::string (*parseOptions)(const std::vector<std::string> &fields, Config &config);
    // Copies the fields this transport runs on from the record its option values
    // filled into the run's record.
    void (*takeFields)(const Config &options, Config &config);
    // Opens the real device, waiting on `clock` where it waits; throws
    // std::runtime_error with the transport's own message.
    std::unique_ptr<Peripheral> (*open)(const Config &config, Clock &clock);
    // The first ping over `opened`, whichever factory opened it.
    PingPlan (*pingPlan)(const Config &config, const Peripheral &opened);
    // The packetizer over `opened`, whichever factory opened it; it takes the
    // peripheral and waits on `clock`.
    std::unique_ptr<Packetizer> (*packetizer)(std::unique_ptr<Peripheral> opened, const Config &config, Clock &clock);
};

// The framing packetizer, which every byte-stream transport runs under.
std::unique_ptr<Packetizer> framingPacketizer(std::unique_ptr<Peripheral> opened, const Transport::Config &config,
                                              Clock &clock);
} // namespace orvo

#endif
