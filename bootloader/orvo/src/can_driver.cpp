#include "orvo/can_driver.h"

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

struct CanHandle
{
    int socketFd;
    uint32_t sendTimeoutMs;
    // The receive time-out in force, 0 while none is set.
    uint32_t readTimeoutMs;
};

namespace
{
using Clock = std::chrono::steady_clock;

// The packet time-out the tool starts with; the peripheral sets its own.
const uint32_t kDefaultSendTimeoutMs = 5000;
// A raw CAN socket reports itself writable while its own buffer has room, even when
// the interface queue is still full; this pause keeps the retry from spinning.
const std::chrono::milliseconds kTransmitQueueBackOff(1);

// The node id of the one open target; only its answers are accepted.
int TargetNodeID = 127;

// Closes the descriptor unless released: the open steps can fail in several places.
class SocketGuard
{
public:
    explicit SocketGuard(int fd) : m_fd(fd) {}
    ~SocketGuard()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    SocketGuard(const SocketGuard &) = delete;
    SocketGuard &operator=(const SocketGuard &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string interfaceName(const char *device)
{
    if (std::isdigit(static_cast<unsigned char>(device[0])))
    {
        return std::string("can") + device;
    }
    return device;
}

// The designation and node id must fit the system's fields; nothing is cut to fit.
bool checkOpenArguments(const std::string &name, int nodeId)
{
    if (name.size() > IFNAMSIZ - 1)
    {
        fprintf(stderr, "CAN interface name %s is too long: at most %d characters\n", name.c_str(), IFNAMSIZ - 1);
        return false;
    }
    if (nodeId < 0 || nodeId > kCanMaxNodeId)
    {
        fprintf(stderr, "CAN node id %d is outside 0 to %d\n", nodeId, kCanMaxNodeId);
        return false;
    }
    return true;
}

bool bindToInterface(int fd, const std::string &name)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0)
    {
        fprintf(stderr, "Getting IF index for %s failed: %s\n", name.c_str(), strerror(errno));
        return false;
    }

    const int loopback = 1;
    const int receiveOwn = 0;
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof(loopback)) < 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &receiveOwn, sizeof(receiveOwn)) < 0)
    {
        fprintf(stderr, "rt_dev_setsockopt: %s\n", strerror(errno));
        return false;
    }

    struct sockaddr_can addr;
    memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0)
    {
        fprintf(stderr, "Binding failed: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// Waits for room in the transmit queue; false once the deadline has passed.
bool waitForTransmitRoom(int fd, Clock::time_point deadline)
{
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0)
    {
        return false;
    }
    struct pollfd pfd = {fd, POLLOUT, 0};
    poll(&pfd, 1, static_cast<int>(remaining));
    std::this_thread::sleep_for(kTransmitQueueBackOff);
    return true;
}
} // namespace

CanHandle *canOpen_driver(const char *device, const char *bitrate, int nodeId)
{
    (void)bitrate;
    const std::string name = interfaceName(device);
    if (!checkOpenArguments(name, nodeId))
    {
        return nullptr;
    }

    std::unique_ptr<CanHandle> handle(new CanHandle{-1, kDefaultSendTimeoutMs, 0});
    SocketGuard socketFd(socket(PF_CAN, SOCK_RAW, CAN_RAW));
    if (socketFd.get() < 0)
    {
        fprintf(stderr, "Socket creation failed: %s\n", strerror(errno));
        return nullptr;
    }
    if (!bindToInterface(socketFd.get(), name))
    {
        return nullptr;
    }
    handle->socketFd = socketFd.release();
    TargetNodeID = nodeId;
    return handle.release();
}

bool canSend_driver(CanHandle *handle, const CanMessage &msg)
{
    const struct can_frame frame = can_frame_from_message(msg);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(handle->sendTimeoutMs);
    for (;;)
    {
        if (send(handle->socketFd, &frame, sizeof(frame), 0) >= 0)
        {
            return false;
        }
        const int error = errno;
        // A real interface's kernel queue holds only a few frames: full is not broken.
        if (error == ENOBUFS && waitForTransmitRoom(handle->socketFd, deadline))
        {
            continue;
        }
        fprintf(stderr, "Send failed: %s\n", strerror(error));
        return true;
    }
}

bool canReceive_driver(CanHandle *handle, CanMessage *msg)
{
    // Other nodes' traffic resets no clock of the socket's, so a busy bus would keep a
    // silent target's wait going for ever; the time-out bounds the whole call instead.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(handle->readTimeoutMs);
    for (;;)
    {
        struct can_frame frame;
        const ssize_t received = recv(handle->socketFd, &frame, sizeof(frame), 0);
        if (received < 0)
        {
            fprintf(stderr, "Recv failed: %s\n", strerror(errno));
            return true;
        }
        if (received == static_cast<ssize_t>(sizeof(frame)) && can_accept_frame(frame, TargetNodeID, msg))
        {
            return false;
        }
        if (handle->readTimeoutMs != 0 && Clock::now() >= deadline)
        {
            fprintf(stderr, "Recv failed: %s\n", strerror(EAGAIN));
            return true;
        }
    }
}

int canSetReadTimeout_driver(CanHandle *handle, uint32_t timeoutMs)
{
    struct timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    if (setsockopt(handle->socketFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0)
    {
        return errno;
    }
    handle->readTimeoutMs = timeoutMs;
    return 0;
}

void canSetSendTimeout_driver(CanHandle *handle, uint32_t timeoutMs)
{
    handle->sendTimeoutMs = timeoutMs;
}

int canClose_driver(CanHandle *handle)
{
    if (handle)
    {
        close(handle->socketFd);
        delete handle;
    }
    return 0;
}
