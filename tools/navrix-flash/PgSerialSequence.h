// --serial-number postgresql://...:ADDRESS: serial numbers for every station of a
// line from one sequence in the database.
#ifndef NAVRIX_FLASH_PGSERIALSEQUENCE_H
#define NAVRIX_FLASH_PGSERIALSEQUENCE_H

#include <memory>
#include <string>
#include <vector>

#include "PgConnection.h"
#include "SerialCounter.h"

namespace navrixflash
{
// Numbers come from the sequence navrix_serial_number, which never gives a number
// twice whatever the stations do (a transaction that took one and was rolled back
// or lost leaves a gap, never a repeat). Each number given is a row of
// navrix_serial_taken, written in the transaction that takes it, naming the host
// and the process that took it; settling it (its record kept) sets settled_at.
// A take first adopts the numbers that processes of this host took and left
// unsettled and without a record before they ended: spent, and reported as
// orphans, as the file form does. Only this host's, since only here can a process
// be told to have ended.
class PgSerialSequence : public SerialNumberSource
{
public:
    explicit PgSerialSequence(const std::string &uri);

    // Connects and creates the schema when missing.
    void check() override;
    uint32_t take(std::vector<uint32_t> &orphans) override;
    void settle(uint32_t number) override;

private:
    PgConnection &connection();
    uint32_t takeInTransaction(std::vector<uint32_t> &adopted);

    std::string m_uri;
    std::string m_shown;
    std::string m_host;
    std::string m_process;
    std::unique_ptr<PgConnection> m_connection;
};

// This process as navrix_serial_taken names it: the boot, the process id and its
// start time, so that a process id used again after the first one ended (or after
// a reboot) is not taken for it.
std::string processIdentity();
// Whether the process `identity` names is still running on this host.
bool processRunning(const std::string &identity);
} // namespace navrixflash

#endif
