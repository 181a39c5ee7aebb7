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
#include "TargetProcess.h"
#include "orvo/TransportFactory.h"

namespace navrixflash
{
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

// The summary table and its closing line; `signal` is the SIGINT or SIGTERM that
// stopped the run, 0 when none did.
std::string gangSummaryText(const std::vector<GangOutcome> &outcomes, int exitStatus, int signal);

// Programs every target of `settings.gang` at once and returns the run's exit
// status; each target's run opens through `transports`, and its seconds in the
// summary go by their clock.
int runGang(const FlashSettings &settings, orvo::TransportFactory &transports);
} // namespace navrixflash

#endif
