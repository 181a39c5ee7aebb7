// navrix-flash: programs a firmware image into the target and checks that it is
// there, in one run over one connection; with several -p, into every target at once.
// It also sends secure-boot files, lists the ports and reads a target back.
#include <cstdio>
#include <iostream>

#include "FlashOptions.h"
#include "Flasher.h"
#include "Gang.h"
#include "Inspector.h"
#include "Interrupt.h"
#include "PortList.h"
#include "Watch.h"
#include "orvo/Logging.h"
#include "orvo/TransportFactory.h"

namespace
{
// The library's warnings and errors go to standard error, apart from the results.
class StderrLogger : public Logger
{
protected:
    void _log(const char *msg) override { std::fputs(msg, stderr); }
};
} // namespace

int main(int argc, char *argv[])
{
    navrixflash::FlashSettings settings;
    const int status = navrixflash::parseFlashOptions(argc, argv, settings, std::cout, std::cerr);
    if (status >= 0)
    {
        return status;
    }
    if (settings.mode == navrixflash::FlashMode::List)
    {
        return navrixflash::runList(settings.json);
    }
    if (settings.mode == navrixflash::FlashMode::Inspect)
    {
        return navrixflash::runInspect(settings, std::cout, std::cerr);
    }
    // Read once, here, before any connection and before a gang run's processes start,
    // so that they inherit the key in memory and standard input is read only once.
    const int keyStatus = navrixflash::readUnlockKey(settings, std::cin, std::cerr);
    if (keyStatus >= 0)
    {
        return keyStatus;
    }
    // Installed for the rest of the process, as the library expects of a logger.
    static StderrLogger logger;
    logger.setFilterLevel(Logger::kWarning);
    Log::setLogger(&logger);
    if (settings.watch)
    {
        return navrixflash::runWatch(settings, orvo::TransportFactory::system());
    }
    if (!settings.gang.empty())
    {
        return navrixflash::runGang(settings, orvo::TransportFactory::system());
    }
    navrixflash::installInterruptHandlers(settings.mode == navrixflash::FlashMode::Read
                                              ? navrixflash::StopKind::Reading
                                              : navrixflash::StopKind::Programming);
    navrixflash::Flasher flasher(settings, orvo::TransportFactory::system());
    return flasher.run();
}
