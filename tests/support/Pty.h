// A pseudo-terminal pair for tests that play the far end of a serial line themselves.
#ifndef NAVRIX_TESTS_PTY_H
#define NAVRIX_TESTS_PTY_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return m_master >= 0; }
    int master() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }

    // Reads from the master until `count` bytes arrived or the bound ran out.
    std::vector<uint8_t> readMaster(size_t count, int timeoutMs);
    bool writeMaster(const std::vector<uint8_t> &bytes);

private:
    int m_master = -1;
    // Held open so the master never sees the line hang up between the peer's opens.
    int m_slave = -1;
    std::string m_slavePath;
};
} // namespace testsupport

#endif
