// --log postgresql://...: the board records of every station of a line in one
// table, with a local spool for the records made while the database is out of reach.
#ifndef NAVRIX_FLASH_PGBOARDLOG_H
#define NAVRIX_FLASH_PGBOARDLOG_H

#include <memory>
#include <string>

#include "BoardRecord.h"
#include "PgConnection.h"

namespace navrixflash
{
// Each record is one row of navrix_board_record, keyed by a random record key made
// with it: a record sent again after a connection broke with its commit unknown
// finds its key taken and is left out, so no record is kept twice. The same
// statement settles the record's serial number in navrix_serial_taken, so the
// record and its number's settlement are one transaction.
//
// A record the database cannot take goes, with its key, to the spool: a file of
// one JSON object per line ({"key": ..., "record": {...}}), appended under a lock
// and synced as the file form's log is. The spool is sent (and emptied) when the
// log is opened, before each record and before each reprogram check, so records
// wait there at most until the next board or the next run that reaches the database.
class PgBoardLog : public BoardLog
{
public:
    // Connects, creates the schema when missing and sends what the spool holds;
    // raises std::runtime_error (a finished message) when the database is out of reach.
    PgBoardLog(const std::string &uri, const std::string &spoolPath);

    void append(const BoardRecord &record) override;
    bool findPassed(const std::string &uniqueId, std::string &time) override;
    std::string name() const override { return m_shown; }
    std::string spooledIn() const override { return m_spooled ? m_spoolPath : std::string(); }

    // Sends the spool's records and empties it; the number of records it held.
    // Raises PgConnectionLost or std::runtime_error and leaves the spool as it was
    // when a record could not be sent.
    size_t sendSpool();

private:
    PgConnection &connection();
    void send(const std::string &key, const std::string &recordJson);
    void sendOrRetry(const std::string &key, const std::string &recordJson);
    void keepInSpool(const std::string &key, const std::string &recordJson, const std::string &why);
    void sendSpoolTold();

    std::string m_uri;
    std::string m_shown;
    std::string m_spoolPath;
    std::unique_ptr<PgConnection> m_connection;
    bool m_spooled = false;
};

// Where a station keeps the records for `uri` while its database is out of reach:
// $XDG_STATE_HOME/navrix (else ~/.local/state/navrix), one file per database, named
// after a hash of the URI without its password, so that a password change keeps
// the spool and records for one line never go to another's database.
std::string defaultSpoolPath(const std::string &uri);

// One line of the spool, with its line end.
std::string spoolLine(const std::string &key, const std::string &recordJson);

// A new record key: 32 random hex digits.
std::string newRecordKey();
} // namespace navrixflash

#endif
