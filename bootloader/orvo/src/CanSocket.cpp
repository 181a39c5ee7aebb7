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

// Why the last socket of the system opener could not be opened or used.
class FailureRecord
{
public:
    FailureRecord() : m_failure{ kCanFailure_None, std::string(), false } {}
    void set(const can_failure_info_t &failure) { m_failure = failure; }
    // A socket's failure is kept; a socket that went well forgets none.
    void note(const can_failure_info_t &failure)
    {
        if (failure.reason != kCanFailure_None)
        {
            m_failure = failure;
        }
    }
    const can_failure_info_t &get() const { return m_failure; }

private:
    can_failure_info_t m_failure;
};

// The socket layer reports a failure as true; this interface reports success.
class SystemCanSocket : public CanSocket
{
public:
    SystemCanSocket(HandlePtr handle, FailureRecord &record) : m_handle(std::move(handle)), m_record(record) {}

    bool send(const CanMessage &msg) override { return noted(!canSend_driver(m_handle.get(), msg)); }
    bool receive(CanMessage *msg) override { return noted(!canReceive_driver(m_handle.get(), msg)); }
    int setReadTimeout(uint32_t timeoutMs) override { return canSetReadTimeout_driver(m_handle.get(), timeoutMs); }
    void setSendTimeout(uint32_t timeoutMs) override { canSetSendTimeout_driver(m_handle.get(), timeoutMs); }

private:
    bool noted(bool succeeded)
    {
        if (!succeeded)
        {
            m_record.note(canFailure_driver(m_handle.get()));
        }
        return succeeded;
    }

    HandlePtr m_handle;
    FailureRecord &m_record;
};

class SystemCanSocketOpener : public CanSocketOpener
{
public:
    std::unique_ptr<CanSocket> open(const char *device, const char *bitRate, int nodeId, Clock &clock) override
    {
        can_failure_info_t failure;
        HandlePtr handle(canOpen_driver(device, bitRate, nodeId, clock, &failure));
        m_record.set(failure);
        if (!handle)
        {
            return nullptr;
        }
        return std::unique_ptr<CanSocket>(new SystemCanSocket(std::move(handle), m_record));
    }

    const can_failure_info_t &lastFailure() const { return m_record.get(); }

private:
    FailureRecord m_record;
};

SystemCanSocketOpener &systemOpener()
{
    static SystemCanSocketOpener opener;
    return opener;
}
} // namespace

CanSocketOpener &CanSocketOpener::system()
{
    return systemOpener();
}
} // namespace orvo

can_failure_info_t can_last_failure()
{
    return orvo::systemOpener().lastFailure();
}
