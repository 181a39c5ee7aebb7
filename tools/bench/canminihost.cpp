// canminihost: the least a host can do to run write-memory or read-memory over CAN.
// It puts the same frames on the bus as navrix (the framing bytes cut into CAN frames
// of up to 8 bytes with the node id as identifier) and takes the target's answers from
// identifier node id OR 0x480, but with a kernel receive filter, one blocking receive
// per frame, no logging and no pauses, so that a benchmark can tell the cost of navrix
// itself from the cost of the bus and the target.
//
//   canminihost IFACE[,NODE] write ADDRESS FILE          writes the whole file at ADDRESS
//   canminihost IFACE[,NODE] read ADDRESS COUNT FILE     reads COUNT bytes from ADDRESS into FILE
//
// NODE is the target's node id (default 127). Exit status 0 when the target
// acknowledged everything and answered with status 0, else 1 with one line on
// standard error.
#include "MiniHost.h"

#include "orvo/UniqueFd.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace
{
using minihost::fail;
using minihost::failErrno;
using minihost::parseNumber;

const int kWaitMs = 5000;
const uint32_t kAnswerIdBits = 0x480;
const uint32_t kDefaultNode = 127;

// The identifier word on the bus: the extended format above the 11-bit range.
canid_t wireIdentifier(uint32_t id)
{
    return id > CAN_SFF_MASK ? (id | CAN_EFF_FLAG) : id;
}

// A raw CAN socket that sees only the target's answers. The socket's own receive
// time-out bounds each wait: no clock is read per frame.
class Bus : public minihost::Link
{
public:
    Bus(const std::string &interface, uint32_t node)
        : m_fd(::socket(PF_CAN, SOCK_RAW, CAN_RAW)), m_txId(wireIdentifier(node)),
          m_rxId(wireIdentifier(node | kAnswerIdBits))
    {
        if (m_fd.get() < 0)
        {
            failErrno("cannot create a CAN socket");
        }
        if (interface.size() >= IFNAMSIZ)
        {
            fail("CAN interface name too long: " + interface);
        }
        struct ifreq request;
        std::memset(&request, 0, sizeof(request));
        std::memcpy(request.ifr_name, interface.c_str(), interface.size());
        if (::ioctl(m_fd.get(), SIOCGIFINDEX, &request) != 0)
        {
            failErrno("no CAN interface " + interface);
        }
        struct can_filter filter;
        filter.can_id = m_rxId;
        filter.can_mask = CAN_EFF_FLAG | CAN_RTR_FLAG | ((m_rxId & CAN_EFF_FLAG) ? CAN_EFF_MASK : CAN_SFF_MASK);
        if (::setsockopt(m_fd.get(), SOL_CAN_RAW, CAN_RAW_FILTER, &filter, sizeof(filter)) != 0)
        {
            failErrno("cannot set the CAN filter");
        }
        struct timeval wait = {kWaitMs / 1000, (kWaitMs % 1000) * 1000};
        if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0)
        {
            failErrno("cannot set the receive time-out");
        }
        struct sockaddr_can address;
        std::memset(&address, 0, sizeof(address));
        address.can_family = AF_CAN;
        address.can_ifindex = request.ifr_ifindex;
        if (::bind(m_fd.get(), reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0)
        {
            failErrno("cannot bind to " + interface);
        }
    }

    void send(const uint8_t *bytes, size_t count) override
    {
        while (count > 0)
        {
            struct can_frame frame;
            std::memset(&frame, 0, sizeof(frame));
            frame.can_id = m_txId;
            frame.can_dlc = static_cast<uint8_t>(std::min<size_t>(count, CAN_MAX_DLEN));
            std::memcpy(frame.data, bytes, frame.can_dlc);
            ssize_t done = ::send(m_fd.get(), &frame, sizeof(frame), 0);
            if (done < 0 && errno == EINTR)
            {
                continue;
            }
            if (done != static_cast<ssize_t>(sizeof(frame)))
            {
                failErrno("send failed");
            }
            bytes += frame.can_dlc;
            count -= frame.can_dlc;
        }
    }

protected:
    size_t refill(uint8_t *buffer, size_t capacity) override
    {
        for (;;)
        {
            struct can_frame frame;
            ssize_t count = ::recv(m_fd.get(), &frame, sizeof(frame), 0);
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                fail("the target did not answer within 5 s");
            }
            if (count != static_cast<ssize_t>(sizeof(frame)))
            {
                failErrno("recv failed");
            }
            // The filter lets only the answer identifier through; a remote request carries no data.
            if ((frame.can_id & CAN_RTR_FLAG) == 0 && frame.can_dlc > 0)
            {
                const size_t length = std::min<size_t>({frame.can_dlc, CAN_MAX_DLEN, capacity});
                std::memcpy(buffer, frame.data, length);
                return length;
            }
        }
    }

private:
    orvo::UniqueFd m_fd;
    canid_t m_txId;
    canid_t m_rxId;
};

// IFACE or IFACE,NODE.
void parseTarget(const std::string &text, std::string &interface, uint32_t &node)
{
    const size_t comma = text.find(',');
    interface = text.substr(0, comma);
    node = comma == std::string::npos ? kDefaultNode : parseNumber(text.c_str() + comma + 1);
    if (interface.empty() || node > 0xFFFF)
    {
        fail("not an interface and node id: " + text);
    }
}

} // namespace

int main(int argc, char **argv)
{
    return minihost::runHost(argc, argv, "canminihost", "IFACE[,NODE]", [](const char *target) {
        std::string interface;
        uint32_t node = kDefaultNode;
        parseTarget(target, interface, node);
        return std::unique_ptr<minihost::Link>(new Bus(interface, node));
    });
}
