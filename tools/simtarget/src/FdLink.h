// Byte links over a file descriptor: a pseudo-terminal the simulator creates, or
// a serial device that already exists.
#ifndef SIMTARGET_FD_LINK_H
#define SIMTARGET_FD_LINK_H

#include "ByteLink.h"
#include "orvo/UniqueFd.h"

#include <atomic>
#include <memory>
#include <string>

namespace simtarget
{
class FdLink : public ByteLink
{
public:
    // `stop` ends a read early, so that a signal is noticed within a tenth of a second.
    FdLink(orvo::UniqueFd fd, const std::atomic<bool> &stop);

    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override;
    bool write(const uint8_t *bytes, size_t count) override;

private:
    orvo::UniqueFd m_fd;
    const std::atomic<bool> &m_stop;
};

class PtyLink : public FdLink
{
public:
    // Creates the pair; throws std::runtime_error.
    static std::unique_ptr<PtyLink> create(const std::atomic<bool> &stop);
    const std::string &slavePath() const { return m_slavePath; }

private:
    PtyLink(orvo::UniqueFd master, orvo::UniqueFd slave, std::string slavePath, const std::atomic<bool> &stop);

    // Our own descriptor on the slave: without it the master reads EIO whenever the
    // host has closed its side, and bytes queued for the slave could be lost.
    orvo::UniqueFd m_slave;
    std::string m_slavePath;
};

// Opens a serial device raw, 8N1, at `speed` when it is not 0; throws std::runtime_error.
std::unique_ptr<FdLink> openDeviceLink(const std::string &path, uint32_t speed, const std::atomic<bool> &stop);
} // namespace simtarget

#endif
