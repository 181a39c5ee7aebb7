// A clock for tests: time stands still until someone sleeps or the test moves it,
// and every sleep is recorded, so a test sees each pause the code took without
// waiting for it.
#ifndef NAVRIX_TESTS_FAKECLOCK_H
#define NAVRIX_TESTS_FAKECLOCK_H

#include <vector>

#include "orvo/Clock.h"

namespace testsupport
{
class FakeClock : public orvo::Clock
{
public:
    duration now() override { return m_now; }
    void sleep(duration length) override
    {
        m_sleeps.push_back(length);
        if (length.count() > 0)
        {
            m_now += length;
        }
    }

    // Time passing without a sleep, as while a transport waits for bytes.
    void advance(duration length) { m_now += length; }

    const std::vector<duration> &sleeps() const { return m_sleeps; }
    duration totalSlept() const
    {
        duration total(0);
        for (const duration &d : m_sleeps)
        {
            total += d;
        }
        return total;
    }

private:
    duration m_now{ 1000000 };
    std::vector<duration> m_sleeps;
};
} // namespace testsupport

#endif
