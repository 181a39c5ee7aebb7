// Owns one file descriptor and closes it: the one descriptor owner of the library,
// the programs and the bench. Header-only and plain POSIX, so a program that links
// nothing of the library (simtarget, the fault proxy, the bench) can use it too.
#ifndef ORVO_UNIQUEFD_H
#define ORVO_UNIQUEFD_H

#include <unistd.h>
#include <utility>

namespace orvo
{
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
        {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
} // namespace orvo

#endif
