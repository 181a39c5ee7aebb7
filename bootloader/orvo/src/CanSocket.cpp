/*
 * Puts the CAN driver's free functions behind the CanSocket interface, so that callers work with
 * objects and success flags. The opener moves a freshly opened handle into a socket object, which
 * closes it when destroyed; a failed open yields a null pointer instead of an exception.
 */
#include "orvo/CanSocket.h"

#include <utility>

namespace orvo
{
namespace
{
struct HandleCloser
{
    void operator()(CanHandle *handle) const { canClose_driver(handle); }
};
typedef std::unique_ptr<CanHandle, HandleCloser> HandlePtr;

// The socket layer reports a failure as true; this interface reports success.
class SystemCanSocket : public CanSocket
{
public:
    explicit SystemCanSocket(HandlePtr handle) : m_handle(std::move(handle)) {}

    bool send(const CanMessage &msg) override { return !canSend_driver(m_handle.get(), msg); }
    bool receive(CanMessage *msg) override { return !canReceive_driver(m_handle.get(), msg); }
    int setReadTimeout(uint32_t timeoutMs) override { return canSetReadTimeout_driver(m_handle.get(), timeoutMs); }
    void setSendTimeout(uint32_t timeoutMs) override { canSetSendTimeout_driver(m_handle.get(), timeoutMs); }

private:
    HandlePtr m_handle;
};

class SystemCanSocketOpener : public CanSocketOpener
{
public:
    std::unique_ptr<CanSocket> open(const char *device, const char *bitRate, int nodeId) override
    {
        // The handle has an owner from the moment it is opened, so it is closed even if allocating
        // the socket object throws.
        HandlePtr handle(canOpen_driver(device, bitRate, nodeId));
        if (!handle)
        {
            return nullptr;
        }
        return std::unique_ptr<CanSocket>(new SystemCanSocket(std::move(handle)));
    }
};
} // namespace

CanSocketOpener &CanSocketOpener::system()
{
    static SystemCanSocketOpener opener;
    return opener;
}
} // namespace orvo
