/*
 * Gives out serial numbers from a database sequence and finds those that ended processes of this
 * host left behind. A take is one transaction: it looks up unsettled rows, adopts those whose
 * process is gone, then inserts a row for a new number. Whether a process is gone is judged from
 * /proc, by the identity text stored in each row. The connection is made on first use and kept;
 * take retries once after a loss, while settle lets failures pass.
 */
#include "PgSerialSequence.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "BoardRecord.h"
#include "orvo/utils.h"

namespace navrixflash
{
namespace
{
// Numbers this host's processes took and left without settling or a record; the
// rows stay locked by this transaction while it decides.
const char kUnsettled[] = "SELECT serial_number, process FROM navrix_serial_taken t WHERE settled_at IS NULL AND "
                          "host = $1 AND process <> $2 AND NOT EXISTS (SELECT 1 FROM navrix_board_record r WHERE "
                          "r.serial_number = t.serial_number) ORDER BY serial_number FOR UPDATE SKIP LOCKED";
// With this process's name on the row, its own later takes skip it, and those of others leave it
// alone while this process runs.
const char kAdopt[] = "UPDATE navrix_serial_taken SET process = $2 WHERE serial_number = $1::bigint";
const char kTake[] = "INSERT INTO navrix_serial_taken (serial_number, host, process) "
                     "VALUES (nextval('navrix_serial_number'), $1, $2) RETURNING serial_number";
// The settled_at test keeps the first settling time; settling again changes no row and is no
// error.
const char kSettle[] = "UPDATE navrix_serial_taken SET settled_at = now() WHERE serial_number = $1::bigint AND "
                       "settled_at IS NULL";

// Empty when the file cannot be opened, which is how startTime learns that a process has ended.
std::string firstLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Field 22 of /proc/PID/stat, the process's start in clock ticks since boot; the
// name (field 2) may hold spaces, so the count starts after its closing parenthesis.
std::string startTime(const std::string &pid)
{
    const std::string stat = firstLine("/proc/" + pid + "/stat");
    // The last parenthesis, since the name may hold ')' too.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
    {
        return std::string();
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first word after the name is field 3, so the loop reads 20 words and `field` ends up
    // holding field 22.
    for (int i = 3; i <= 22 && (fields >> field); ++i)
    {
    }
    return field;
}

std::string bootId()
{
    return firstLine("/proc/sys/kernel/random/boot_id");
}
} // namespace

std::string processIdentity()
{
    const std::string pid = std::to_string(::getpid());
    // processRunning splits this text at the spaces, so the order and the separators must match
    // there. Rows already in the database hold this form as well.
    return bootId() + " " + pid + " " + startTime(pid);
}

bool processRunning(const std::string &identity)
{
    std::istringstream words(identity);
    std::string boot, pid, start;
    // An identity with fewer than three words counts as ended, and so does one from another boot,
    // whose process ids mean nothing now.
    if (!(words >> boot >> pid >> start) || boot != bootId())
    {
        return false;
    }
    // For an ended process startTime is empty and so differs from `start`, which holds at least
    // one character here.
    return startTime(pid) == start;
}

PgSerialSequence::PgSerialSequence(const std::string &uri)
    : m_uri(uri), m_shown(maskedUri(uri)), m_host(hostName()), m_process(processIdentity())
{
}

// If the constructor throws, m_connection stays null and the next call tries afresh. A connection
// known to be broken gets one reconnect per call.
PgConnection &PgSerialSequence::connection()
{
    if (!m_connection)
    {
        m_connection.reset(new PgConnection(m_uri));
    }
    else if (m_connection->broken() && !m_connection->reconnect())
    {
        throw PgConnectionLost("the database " + m_shown + " is out of reach");
    }
    return *m_connection;
}

void PgSerialSequence::check()
{
    try
    {
        ensureSchema(connection());
    }
    catch (const std::runtime_error &failure)
    {
        throw std::runtime_error(format_string("Error: --serial-number: %s; no board was programmed", failure.what()));
    }
}

// `adopted` is filled before the COMMIT, so its contents count only once this returns.
uint32_t PgSerialSequence::takeInTransaction(std::vector<uint32_t> &adopted)
{
    PgConnection &database = connection();
    database.exec("BEGIN");
    try
    {
        // SKIP LOCKED lets two takes on this host run at once without waiting for each other's
        // rows or adopting the same one.
        const PgResult unsettled = database.exec(kUnsettled, {m_host, m_process});
        for (int row = 0; row < pgRows(unsettled); ++row)
        {
            // A running process may still be at work on its board, so its number is left alone.
            if (!processRunning(pgValue(unsettled, row, 1)))
            {
                const std::string number = pgValue(unsettled, row, 0);
                database.exec(kAdopt, {number, m_process});
                adopted.push_back(static_cast<uint32_t>(std::stoul(number)));
            }
        }
        const PgResult taken = database.exec(kTake, {m_host, m_process});
        const uint32_t number = static_cast<uint32_t>(std::stoul(pgValue(taken, 0, 0)));
        database.exec("COMMIT");
        return number;
    }
    catch (const PgConnectionLost &)
    {
        throw;
    }
    catch (const std::runtime_error &)
    {
        database.exec("ROLLBACK");
        throw;
    }
}

uint32_t PgSerialSequence::take(std::vector<uint32_t> &orphans)
{
    std::vector<uint32_t> adopted;
    try
    {
        uint32_t number;
        try
        {
            number = takeInTransaction(adopted);
        }
        catch (const PgConnectionLost &)
        {
            // A server restarted since the last statement: one try on a new connection.
            adopted.clear();
            // If the lost COMMIT did reach the server, the first number stays behind as an
            // unsettled row: say 7 was taken, then this try gives 8, and 7 is left for a later
            // process of this host to adopt. A second loss goes to the outer handler.
            number = takeInTransaction(adopted);
        }
        // Only a committed adoption is this process's to report.
        orphans.insert(orphans.end(), adopted.begin(), adopted.end());
        return number;
    }
    catch (const std::runtime_error &failure)
    {
        throw std::runtime_error(format_string("Error: cannot take a serial number from the sequence "
                                               "navrix_serial_number: %s; no number was given",
                                               failure.what()));
    }
}

void PgSerialSequence::settle(uint32_t number)
{
    try
    {
        // connection() is inside the try as well, so a database out of reach does not stop the
        // caller either.
        connection().exec(kSettle, {std::to_string(number)});
    }
    catch (const std::runtime_error &)
    {
        // Left unsettled, the number is still never given again; once its record is
        // in the board table no take adopts it.
    }
}
} // namespace navrixflash
