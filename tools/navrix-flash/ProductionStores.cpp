/*
 * Chooses the database or the file form of the board log and of the serial-number source by one
 * test, isDatabaseUri(where), so a value that fails it is used as a file path.
 */
#include "ProductionStores.h"

#include "PgBoardLog.h"
#include "PgConnection.h"
#include "PgSerialSequence.h"

namespace navrixflash
{
std::unique_ptr<BoardLog> openBoardLog(const std::string &where)
{
    if (isDatabaseUri(where))
    {
        // The spool path is derived from the same URI that PgBoardLog is given.
        return std::unique_ptr<BoardLog>(new PgBoardLog(where, defaultSpoolPath(where)));
    }
    return std::unique_ptr<BoardLog>(new FileBoardLog(where));
}

std::unique_ptr<SerialNumberSource> openSerialNumberSource(const std::string &where)
{
    if (isDatabaseUri(where))
    {
        return std::unique_ptr<SerialNumberSource>(new PgSerialSequence(where));
    }
    return std::unique_ptr<SerialNumberSource>(new CounterFile(where));
}

std::string serialNumberSourceName(const std::string &where)
{
    if (isDatabaseUri(where))
    {
        return "the sequence navrix_serial_number in " + maskedUri(where);
    }
    return "the counter " + where;
}
} // namespace navrixflash
