/*
 * Maps a byte stream onto CAN frames over a non-blocking raw socket. The constructor resolves the
 * interface, narrows reception to one identifier and binds. Reading empties a queue that is
 * refilled one frame at a time, so frame boundaries vanish for the caller, while writing splits
 * its bytes into frames and retries each while the transmit side is full. The stop flag cuts a
 * wait for input short but does not affect sending.
 */
#include "CanLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace simtarget
{
namespace
{
constexpr uint32_t kAnswerIdBits = 0x480;
constexpr int kStopCheckMs = 100;
constexpr int kSendRetries = 200;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

uint32_t canIdentifier(uint32_t id)
{
    // Identifiers above 0x7FF need the extended format, which the socket marks with a flag bit:
    // 0x7FF stays as it is, 0x800 becomes 0x80000800.
    return id > CAN_SFF_MASK ? (id | CAN_EFF_FLAG) : id;
}

// A designation that starts with a digit means canN, as on the host.
std::string canInterfaceName(const std::string &designation)
{
    return !designation.empty() && designation[0] >= '0' && designation[0] <= '9' ? "can" + designation
                                                                                  : designation;
}
} // namespace

CanLink::CanLink(const std::string &interface, uint32_t nodeId, const std::atomic<bool> &stop)
    : m_interface(canInterfaceName(interface)),
      m_rxId(canIdentifier(nodeId)),
      m_txId(canIdentifier(nodeId | kAnswerIdBits)),
      m_stop(stop),
      m_socket(::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW))
{
    if (!m_socket.valid())
    {
        fail("cannot create a CAN socket");
    }
    // ifr_name has IFNAMSIZ bytes including the terminator, so a longer name would be cut by the
    // copy below and could match another interface. No system call failed here, so errno is set by
    // hand for fail() to report.
    if (m_interface.size() >= IFNAMSIZ)
    {
        errno = ENAMETOOLONG;
        fail("CAN interface " + m_interface);
    }
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, m_interface.c_str(), IFNAMSIZ - 1);
    if (::ioctl(m_socket.get(), SIOCGIFINDEX, &request) != 0)
    {
        fail("no CAN interface " + m_interface);
    }
    struct can_filter filter;
    filter.can_id = m_rxId;
    // Comparing the format and remote flags as well keeps out remote frames, and extended frames
    // whose low bits equal a standard node id. The filter is set before bind() so that no other
    // traffic is queued first.
    filter.can_mask = CAN_EFF_FLAG | CAN_RTR_FLAG | ((m_rxId & CAN_EFF_FLAG) ? CAN_EFF_MASK : CAN_SFF_MASK);
    if (::setsockopt(m_socket.get(), SOL_CAN_RAW, CAN_RAW_FILTER, &filter, sizeof(filter)) != 0)
    {
        fail("cannot set the CAN filter");
    }
    struct sockaddr_can address;
    std::memset(&address, 0, sizeof(address));
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (::bind(m_socket.get(), reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0)
    {
        fail("cannot bind to " + m_interface);
    }
}

size_t CanLink::read(uint8_t *buffer, size_t maxCount, int timeoutMs)
{
    if (m_pending.empty() && !receiveFrame(timeoutMs))
    {
        return 0;
    }
    // A frame can outlast one call: with 8 bytes pending and maxCount 3, successive reads return
    // 3, 3 and 2 without touching the socket.
    size_t count = std::min(maxCount, m_pending.size());
    std::copy_n(m_pending.begin(), count, buffer);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(count));
    return count;
}

bool CanLink::receiveFrame(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_stop.load())
    {
        struct can_frame frame;
        ssize_t count = ::recv(m_socket.get(), &frame, sizeof(frame), 0);
        if (count == static_cast<ssize_t>(sizeof(frame)))
        {
            // The filter already selects the node id; this also drops error frames.
            if (frame.can_id == m_rxId && frame.can_dlc <= CAN_MAX_DLEN && frame.can_dlc > 0)
            {
                m_pending.insert(m_pending.end(), frame.data, frame.data + frame.can_dlc);
                return true;
            }
            continue;
        }
        bool idle = count < 0 && (errno == EAGAIN || errno == EINTR);
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // Checked after recv(), so a timeout of 0 still picks up a frame that is already waiting.
        if (left < 0)
        {
            return false;
        }
        if (idle)
        {
            // Waiting in slices lets a stop request be noticed within about 100 ms: a timeout of
            // 250 is spent as 100, 100 and 50.
            struct pollfd wait = {m_socket.get(), POLLIN, 0};
            ::poll(&wait, 1, std::min(left, kStopCheckMs));
        }
        else
        {
            // An interface that went down reports errors until it is back; do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(left, 1), kStopCheckMs)));
        }
    }
    return false;
}

bool CanLink::write(const uint8_t *bytes, size_t count)
{
    while (count > 0)
    {
        // 20 bytes leave as frames of 8, 8 and 4. When one fails, those before it have already
        // been sent.
        size_t chunk = std::min<size_t>(count, CAN_MAX_DLEN);
        if (!sendFrame(bytes, chunk))
        {
            return false;
        }
        bytes += chunk;
        count -= chunk;
    }
    return true;
}

bool CanLink::sendFrame(const uint8_t *bytes, size_t count)
{
    struct can_frame frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.can_id = m_txId;
    frame.can_dlc = static_cast<uint8_t>(count);
    std::memcpy(frame.data, bytes, count);
    for (int attempt = 0; attempt < kSendRetries; ++attempt)
    {
        if (::send(m_socket.get(), &frame, sizeof(frame), 0) == static_cast<ssize_t>(sizeof(frame)))
        {
            return true;
        }
        // These errors are temporary on a non-blocking socket, and each retry costs at least 1 ms,
        // so a frame is given up after roughly 200 ms or more. Other errors end the write at once.
        if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR)
        {
            return false;
        }
        // A full transmit queue drains within a few frame times.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace simtarget
