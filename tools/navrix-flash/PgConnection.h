// The PostgreSQL forms of --log and --serial-number: a connection URI told apart
// from a file name, the URI as it may be shown (its password masked), and one
// owned connection to the server through libpq, whose statements take their values
// only as parameters.
#ifndef NAVRIX_FLASH_PGCONNECTION_H
#define NAVRIX_FLASH_PGCONNECTION_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace navrixflash
{
// "postgresql://..." or "postgres://...": the two prefixes libpq takes for a URI.
bool isDatabaseUri(const std::string &where);

// `uri` with the password of its user part and of a password= parameter replaced
// by "***", so that it can be printed, traced and recorded.
std::string maskedUri(const std::string &uri);

// The passwords a URI holds, as written and percent-decoded: the texts a message
// from the server or from libpq must never carry.
std::vector<std::string> uriPasswords(const std::string &uri);

// `text` with every one of `secrets` replaced by "***".
std::string withoutSecrets(std::string text, const std::vector<std::string> &secrets);

// The server could not be reached, or the connection broke during a statement:
// whatever the statement was, it may or may not have been committed.
class PgConnectionLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct PgResultDeleter
{
    void operator()(pg_result *result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

// The text of row `row`, column `column` of `result`; empty for null.
std::string pgValue(const PgResult &result, int row, int column);
int pgRows(const PgResult &result);

class PgConnection
{
public:
    // Connects; raises PgConnectionLost (a finished message that shows the masked
    // URI) when the server cannot be reached.
    explicit PgConnection(const std::string &uri);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Runs `sql` with `params` as $1, $2, ... (text values: the SQL itself casts
    // them). Raises PgConnectionLost when the connection broke, std::runtime_error
    // when the server refused the statement.
    PgResult exec(const char *sql, const std::vector<std::string> &params = {});
    // Connects again after a loss; false when the server still cannot be reached.
    bool reconnect();
    bool broken() const;
    // The URI with its password masked.
    const std::string &shownUri() const { return m_shown; }

private:
    std::string failureText(const char *what) const;

    std::string m_shown;
    std::vector<std::string> m_secrets;
    pg_conn *m_conn;
};

// Creates what both forms keep in the database, when missing: the sequence of serial
// numbers, the table of taken numbers and the table of board records. Safe when many
// stations start at once.
void ensureSchema(PgConnection &connection);
} // namespace navrixflash

#endif
