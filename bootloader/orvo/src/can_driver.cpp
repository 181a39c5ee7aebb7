#include "orvo/can_driver.h"

#include <linux/can/raw.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

struct CanHandle
{
    int socketFd;
    uint32_t sendTimeoutMs;
    // The receive time-out in force, 0 while none is set.
    uint32_t readTimeoutMs;
    std::string interfaceName;
    int interfaceIndex;
    // Only this target's answers are accepted.
    int nodeId;
    orvo::Clock *clock;
    // An interface found down, for the hint at the end of the run.
    can_failure_info_t failure;
};

namespace
{
// The packet time-out the tool starts with; the peripheral sets its own.
const uint32_t kDefaultSendTimeoutMs = 5000;
// A raw CAN socket reports itself writable while its own buffer has room, even when
// the interface queue is still full; this pause keeps the retry from spinning.
const std::chrono::milliseconds kTransmitQueueBackOff(1);

void noteFailure(can_failure_info_t *failure, can_failure_t reason, const std::string &name)
{
    if (failure)
    {
        *failure = {reason, name, false};
    }
}

// The kind of link the kernel reports for the interface ("can" for a CAN controller,
// "vcan" for a virtual one); empty when it cannot be asked.
std::string linkKind(int interfaceIndex)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
    {
        return std::string();
    }
    struct
    {
        struct nlmsghdr header;
        struct ifinfomsg info;
    } request;
    memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = interfaceIndex;

    std::string kind;
    // Large enough for one link's attributes, statistics included.
    alignas(struct nlmsghdr) char reply[16384];
    struct timeval wait = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ssize_t length = -1;
    if (send(fd, &request, request.header.nlmsg_len, 0) >= 0)
    {
        length = recv(fd, reply, sizeof(reply), 0);
    }
    close(fd);
    const struct nlmsghdr *header = reinterpret_cast<const struct nlmsghdr *>(reply);
    if (length <= 0 || !NLMSG_OK(header, static_cast<unsigned int>(length)) || header->nlmsg_type != RTM_NEWLINK)
    {
        return kind;
    }
    const struct ifinfomsg *info = static_cast<const struct ifinfomsg *>(NLMSG_DATA(header));
    int left = static_cast<int>(IFLA_PAYLOAD(header));
    for (const struct rtattr *attr = IFLA_RTA(info); RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
    {
        if (attr->rta_type != IFLA_LINKINFO)
        {
            continue;
        }
        int nestedLeft = static_cast<int>(RTA_PAYLOAD(attr));
        for (const struct rtattr *nested = static_cast<const struct rtattr *>(RTA_DATA(attr));
             RTA_OK(nested, nestedLeft); nested = RTA_NEXT(nested, nestedLeft))
        {
            if (nested->rta_type == IFLA_INFO_KIND)
            {
                const char *text = static_cast<const char *>(RTA_DATA(nested));
                kind.assign(text, strnlen(text, RTA_PAYLOAD(nested)));
            }
        }
    }
    return kind;
}

// Sending and receiving fail with ENETDOWN on an interface that is down.
void noteIfInterfaceDown(CanHandle *handle, int error)
{
    // Asked once: a silent run polls many times.
    if (error == ENETDOWN && handle->failure.reason != kCanFailure_InterfaceDown)
    {
        // Only a CAN controller is brought up with a bit rate; a virtual interface
        // would refuse one. When the kernel cannot be asked, a controller is the likelier.
        const std::string kind = linkKind(handle->interfaceIndex);
        handle->failure = {kCanFailure_InterfaceDown, handle->interfaceName, kind.empty() || kind == "can"};
    }
}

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

// The interface's index once the socket is bound to it, listening only for the
// answers of `nodeId`, else -1.
int bindToInterface(int fd, const std::string &name, int nodeId, can_failure_info_t *failure)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0)
    {
        const int error = errno;
        fprintf(stderr, "Getting IF index for %s failed: %s\n", name.c_str(), strerror(error));
        if (error == ENODEV)
        {
            noteFailure(failure, kCanFailure_NoSuchInterface, name);
        }
        return -1;
    }

    const int loopback = 1;
    const int receiveOwn = 0;
    // Set before the bind, so that no other node's frame is queued for the socket at all.
    const struct can_filter answers = can_answer_filter(nodeId);
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &loopback, sizeof(loopback)) < 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &receiveOwn, sizeof(receiveOwn)) < 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, &answers, sizeof(answers)) < 0)
    {
        fprintf(stderr, "rt_dev_setsockopt: %s\n", strerror(errno));
        return -1;
    }

    struct sockaddr_can addr;
    memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0)
    {
        const int error = errno;
        fprintf(stderr, "Binding failed: %s\n", strerror(error));
        // The interface exists, but it is no CAN interface.
        if (error == ENODEV)
        {
            noteFailure(failure, kCanFailure_NoSuchInterface, name);
        }
        return -1;
    }
    return ifr.ifr_ifindex;
}

// The kernel's tick-granular clock, read from memory it shares with the process. The
// precise clock reads the timer hardware, which in some virtual machines takes a system
// call, and a receive asks the time once per frame; a tick is small beside the receive
// time-outs it bounds. The reading stays as the system gives it until a refused frame
// needs the time since: most receives take the first frame and need none.
struct timespec coarse_now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now;
}

std::chrono::milliseconds elapsed_since(const struct timespec &start)
{
    const struct timespec now = coarse_now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(now.tv_sec - start.tv_sec) +
                                                                 std::chrono::nanoseconds(now.tv_nsec - start.tv_nsec));
}

// Waits for room in the transmit queue; false once the deadline has passed.
bool waitForTransmitRoom(const CanHandle *handle, orvo::Clock::duration deadline)
{
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - handle->clock->now()).count();
    if (remaining <= 0)
    {
        return false;
    }
    struct pollfd pfd = {handle->socketFd, POLLOUT, 0};
    poll(&pfd, 1, static_cast<int>(remaining));
    handle->clock->sleep(kTransmitQueueBackOff);
    return true;
}
} // namespace

CanHandle *canOpen_driver(const char *device, const char *bitrate, int nodeId, orvo::Clock &clock,
                          can_failure_info_t *failure)
{
    (void)bitrate;
    noteFailure(failure, kCanFailure_None, std::string());
    const std::string name = interfaceName(device);
    if (!checkOpenArguments(name, nodeId))
    {
        return nullptr;
    }

    std::unique_ptr<CanHandle> handle(new CanHandle{-1, kDefaultSendTimeoutMs, 0, name, -1, nodeId, &clock,
                                                    {kCanFailure_None, std::string(), false}});
    SocketGuard socketFd(socket(PF_CAN, SOCK_RAW, CAN_RAW));
    if (socketFd.get() < 0)
    {
        const int error = errno;
        fprintf(stderr, "Socket creation failed: %s\n", strerror(error));
        // No CAN family at all, or the family without its raw protocol.
        if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
        {
            noteFailure(failure, kCanFailure_NoCanSockets, name);
        }
        return nullptr;
    }
    handle->interfaceIndex = bindToInterface(socketFd.get(), name, nodeId, failure);
    if (handle->interfaceIndex < 0)
    {
        return nullptr;
    }
    handle->socketFd = socketFd.release();
    return handle.release();
}

bool canSend_driver(CanHandle *handle, const CanMessage &msg)
{
    const struct can_frame frame = can_frame_from_message(msg);
    // The deadline is taken when the queue is first found full, not before every frame:
    // reading the clock is a system call in some virtual machines, and most frames
    // find room at once.
    bool waiting = false;
    orvo::Clock::duration deadline(0);
    for (;;)
    {
        if (send(handle->socketFd, &frame, sizeof(frame), 0) >= 0)
        {
            return false;
        }
        const int error = errno;
        if (error == ENOBUFS && !waiting)
        {
            waiting = true;
            deadline = handle->clock->now() + std::chrono::milliseconds(handle->sendTimeoutMs);
        }
        // A real interface's kernel queue holds only a few frames: full is not broken.
        if (error == ENOBUFS && waitForTransmitRoom(handle, deadline))
        {
            continue;
        }
        fprintf(stderr, "Send failed: %s\n", strerror(error));
        noteIfInterfaceDown(handle, error);
        return true;
    }
}

bool canReceive_driver(CanHandle *handle, CanMessage *msg)
{
    // Other nodes' traffic resets no clock of the socket's, so a busy bus would keep a
    // silent target's wait going for ever; the time-out bounds the whole call instead.
    // It is read on the kernel's coarse clock, not the socket's: it only bounds the
    // kernel's own receive waits, and is read once per frame.
    const struct timespec start = coarse_now();
    for (;;)
    {
        struct can_frame frame;
        const ssize_t received = recv(handle->socketFd, &frame, sizeof(frame), 0);
        if (received < 0)
        {
            const int error = errno;
            fprintf(stderr, "Recv failed: %s\n", strerror(error));
            noteIfInterfaceDown(handle, error);
            return true;
        }
        if (received == static_cast<ssize_t>(sizeof(frame)) && can_accept_frame(frame, handle->nodeId, msg))
        {
            return false;
        }
        if (handle->readTimeoutMs != 0 && elapsed_since(start) >= std::chrono::milliseconds(handle->readTimeoutMs))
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

can_failure_info_t canFailure_driver(const CanHandle *handle)
{
    return handle->failure;
}

std::string can_interface_hint(const can_failure_info_t &failure)
{
    const std::string &name = failure.interfaceName;
    // An empty designation names nothing a command could be given for.
    if (name.empty())
    {
        return std::string();
    }
    switch (failure.reason)
    {
        case kCanFailure_NoSuchInterface:
            return "no CAN interface named " + name + "; list them with: ip -details link show type can";
        case kCanFailure_InterfaceDown:
            if (failure.takesBitRate)
            {
                return "the CAN interface " + name + " is down; bring it up with: sudo ip link set " + name +
                       " up type can bitrate 500000 (or your bus's bit rate)";
            }
            return "the CAN interface " + name + " is down; bring it up with: sudo ip link set " + name + " up";
        default:
            return std::string();
    }
}
