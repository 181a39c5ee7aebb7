#include "orvo/Clock.h"

#include <thread>
#include <time.h>

namespace orvo
{
namespace
{
class SteadyClock : public Clock
{
public:
    duration now() override
    {
        return std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch());
    }

    duration coarseNow() override
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return std::chrono::duration_cast<duration>(std::chrono::seconds(now.tv_sec) +
                                                    std::chrono::nanoseconds(now.tv_nsec));
    }

    void sleep(duration length) override
    {
        if (length.count() > 0)
        {
            std::this_thread::sleep_for(length);
        }
    }
};
} // namespace

Clock &Clock::system()
{
    static SteadyClock clock;
    return clock;
}
} // namespace orvo
