// Gang programming: every target named by its own -p, programmed at the same time,
// one process each. The parent passes each target's lines on whole with its port in
// front, hands SIGINT and SIGTERM to every target, and ends with a summary and the
// worst of the targets' exit statuses.
#ifndef NAVRIX_FLASH_GANG_H
#define NAVRIX_FLASH_GANG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FlashOptions.h"
#include "FlashPlan.h"
#include "orvo/TransportFactory.h"

namespace navrixflash
{
// The worse of two targets' exit statuses, for a production line: any failure beats
// success, a board left with wrong or unknown content beats one left alone, and an
// interrupted run beats everything. From best to worst: 0, 2, 1, 3, 20, any other
// status (a target's process that crashed), 143, 130.
int worseStatus(int a, int b);

// Cuts a byte stream into whole lines, each with a prefix in front.
class LinePrefixer
{
public:
    explicit LinePrefixer(const std::string &prefix);

    // The complete lines known after `count` more bytes, each prefixed and ending
    // in "\n"; an unfinished line waits for the rest.
    std::string feed(const char *bytes, size_t count);
    // What is left, as a last line with its line end added; empty when nothing is.
    std::string finish();

private:
    std::string m_prefix;
    std::string m_pending;
};

// How one target's run ended: a row of the summary.
struct GangOutcome
{
    std::string label;
    int exitStatus = kFlashExit_Error;
    std::string result;
    // The image's own bytes written, as the target's own lines count them: no padding.
    uint64_t bytes = 0;
    double seconds = 0;
    // The spool that keeps the target's board record while the log's database is
    // out of reach; empty when the log took it.
    std::string recordSpool;
};

// The summary table and its closing line; `signal` is the SIGINT or SIGTERM that
// stopped the run, 0 when none did.
std::string gangSummaryText(const std::vector<GangOutcome> &outcomes, int exitStatus, int signal);

// Programs every target of `settings.gang` at once and returns the run's exit
// status; each target's run opens through `transports`, and its seconds in the
// summary go by their clock.
int runGang(const FlashSettings &settings, orvo::TransportFactory &transports);
} // namespace navrixflash

#endif
