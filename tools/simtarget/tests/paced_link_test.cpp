// The paced line's wait for the host's answer: polled for a moment by default, asleep
// with --no-spin, so that many paced targets leave their hosts the processors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PacedLink.h"

using namespace simtarget;

namespace
{
// A link whose host answers one byte to a read that waits at all, and nothing to a
// poll (a read with no time to wait); it keeps the time-out of every read.
class AnsweringLink : public ByteLink
{
public:
    size_t read(uint8_t *buffer, size_t maxCount, int timeoutMs) override
    {
        m_timeouts.push_back(timeoutMs);
        if (timeoutMs == 0 || maxCount == 0)
        {
            return 0;
        }
        buffer[0] = 0x5A;
        return 1;
    }
    bool write(const uint8_t *, size_t) override { return true; }

    const std::vector<int> &timeouts() const { return m_timeouts; }

private:
    std::vector<int> m_timeouts;
};

TEST(PacedLink, PollsForTheAnswerOnlyWhenAskedTo)
{
    const struct
    {
        bool spin;
        bool polls;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases)
    {
        AnsweringLink inner;
        // A fast line: its bytes cost microseconds, so only the wait itself shows.
        PacedLink line(inner, 10000000, std::chrono::nanoseconds(0), c.spin);
        const uint8_t frame[4] = {1, 2, 3, 4};
        ASSERT_TRUE(line.write(frame, sizeof(frame)));
        uint8_t answer[8];
        ASSERT_EQ(1u, line.read(answer, sizeof(answer), 500)) << "spin " << c.spin;
        EXPECT_EQ(0x5A, answer[0]);

        size_t polls = 0;
        for (int timeout : inner.timeouts())
        {
            polls += timeout == 0 ? 1 : 0;
        }
        EXPECT_EQ(c.polls, polls > 0) << "spin " << c.spin << ": " << polls << " polls";
        ASSERT_FALSE(inner.timeouts().empty());
        EXPECT_EQ(500, inner.timeouts().back()) << "the wait that found the answer is the caller's";
    }
}
} // namespace
