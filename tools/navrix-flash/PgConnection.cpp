/*
 * Tells database URIs from file names, hides their passwords, and runs statements on one libpq
 * connection. A PgConnection works out the masked URI and the list of secrets before it connects,
 * so that even a failed connect can be reported; its error texts go through withoutSecrets before
 * they are thrown. Results travel as PgResult, which frees them, and failures as two exception
 * types: a lost connection, after which reconnect may be tried, and a refused statement, after
 * which the connection still works. ensureSchema runs on such a connection as a single
 * transaction.
 */
#include "PgConnection.h"

#include <libpq-fe.h>

#include <cctype>

#include "orvo/utils.h"

namespace navrixflash
{
namespace
{
// Stays an array: withoutSecrets uses sizeof to get the mask's length, which a pointer would not
// give.
const char kMask[] = "***";
const char *const kPrefixes[] = {"postgresql://", "postgres://"};

size_t prefixLength(const std::string &uri)
{
    for (const char *prefix : kPrefixes)
    {
        const std::string text(prefix);
        if (uri.compare(0, text.size(), text) == 0)
        {
            return text.size();
        }
    }
    return 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 0x7F can be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A '%' without two hex digits after it is copied as it stands, so malformed text passes
        // through instead of failing. "p%40ss" becomes "p@ss"; "50%" stays "50%".
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0)
        {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

// The places of the passwords in `uri`, as [begin, end) pairs: the one after the
// user name (libpq ends the user part at the first '@' before any '/'), and the
// value of each password= parameter.
std::vector<std::pair<size_t, size_t>> passwordSpans(const std::string &uri)
{
    std::vector<std::pair<size_t, size_t>> spans;
    const size_t start = prefixLength(uri);
    if (start == 0)
    {
        return spans;
    }
    const size_t at = uri.find_first_of("@/", start);
    if (at != std::string::npos && uri[at] == '@')
    {
        // The first colon ends the user name, so a password may hold colons itself. The test
        // against `at` leaves out a colon that comes later, as in host:port.
        const size_t colon = uri.find(':', start);
        if (colon != std::string::npos && colon < at)
        {
            spans.emplace_back(colon + 1, at);
        }
    }
    // Searched from the '@' on, since a '?' before it belongs to the user part and does not start
    // the query.
    const size_t query = uri.find('?', at == std::string::npos ? start : at);
    for (size_t begin = query; begin != std::string::npos && begin < uri.size();)
    {
        // Steps over the '?' or '&' that `begin` stands on. A last parameter has no '&' after it,
        // so its end is the end of the text, and that ends the loop.
        ++begin;
        const size_t end = std::min(uri.find('&', begin), uri.size());
        const std::string key = "password=";
        if (uri.compare(begin, key.size(), key) == 0)
        {
            spans.emplace_back(begin + key.size(), end);
        }
        begin = end == uri.size() ? std::string::npos : end;
    }
    return spans;
}

// libpq ends its messages with a newline and may spread them over several lines; this makes them
// fit inside a one-line message.
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    {
        text.pop_back();
    }
    for (char &c : text)
    {
        c = c == '\n' ? ' ' : c;
    }
    return text;
}
} // namespace

bool isDatabaseUri(const std::string &where)
{
    return prefixLength(where) != 0;
}

std::string maskedUri(const std::string &uri)
{
    std::string shown = uri;
    const std::vector<std::pair<size_t, size_t>> spans = passwordSpans(uri);
    // From the last, so that the earlier places still hold.
    for (auto span = spans.rbegin(); span != spans.rend(); ++span)
    {
        shown.replace(span->first, span->second - span->first, kMask);
    }
    return shown;
}

std::vector<std::string> uriPasswords(const std::string &uri)
{
    std::vector<std::string> secrets;
    for (const std::pair<size_t, size_t> &span : passwordSpans(uri))
    {
        const std::string written = uri.substr(span.first, span.second - span.first);
        if (!written.empty())
        {
            secrets.push_back(written);
            // The decoded form is needed as well because libpq decodes the URI before using it, so
            // a message may carry either form.
            secrets.push_back(percentDecoded(written));
        }
    }
    return secrets;
}

std::string withoutSecrets(std::string text, const std::vector<std::string> &secrets)
{
    for (const std::string &secret : secrets)
    {
        // find() matches an empty text at each position, so an empty secret would put masks
        // throughout the message.
        if (secret.empty())
        {
            continue;
        }
        // The search goes on after the mask just written; otherwise a password such as "*" would
        // be found again inside it and the loop would never end.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + sizeof(kMask) - 1))
        {
            text.replace(at, secret.size(), kMask);
        }
    }
    return text;
}

void PgResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

// Returns a copy, which outlives the result. A caller cannot tell a null from an empty text here.
std::string pgValue(const PgResult &result, int row, int column)
{
    if (PQgetisnull(result.get(), row, column))
    {
        return std::string();
    }
    return PQgetvalue(result.get(), row, column);
}

int pgRows(const PgResult &result)
{
    return PQntuples(result.get());
}

namespace
{
// A station whose server is unreachable over TCP would wait for the system's
// connect time-out (minutes) with a board on the fixture; a connect_timeout in
// the URI comes after this one and wins.
pg_conn *connectTo(const std::string &uri)
{
    const char *const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char *const values[] = {"10", uri.c_str(), nullptr};
    // The final 1 lets libpq expand the dbname value as a URI; with 0 it would be taken for a
    // plain database name.
    return PQconnectdbParams(keywords, values, 1);
}
} // namespace

PgConnection::PgConnection(const std::string &uri)
    : m_shown(maskedUri(uri)), m_secrets(uriPasswords(uri)), m_conn(connectTo(uri))
{
    if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK)
    {
        // The text is built before PQfinish, which frees the connection that holds libpq's
        // message. The connection is closed here because a constructor that throws gets no
        // destructor call.
        const std::string message = failureText("cannot connect to");
        PQfinish(m_conn);
        throw PgConnectionLost(message);
    }
    // The server's notices ("relation already exists, skipping") are no news to an
    // operator; errors come back with each statement's result.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

PgConnection::~PgConnection()
{
    PQfinish(m_conn);
}

std::string PgConnection::failureText(const char *what) const
{
    const std::string detail = m_conn == nullptr ? "out of memory" : oneLine(PQerrorMessage(m_conn));
    return withoutSecrets(format_string("%s the database %s: %s", what, m_shown.c_str(), detail.c_str()), m_secrets);
}

// Reports what libpq last noticed, without asking the server: a connection the server has dropped
// can look whole until the next statement fails.
bool PgConnection::broken() const
{
    return PQstatus(m_conn) != CONNECTION_OK;
}

// Resets the same connection object with its old parameters, so references to this PgConnection
// stay valid. A transaction that was open is gone.
bool PgConnection::reconnect()
{
    PQreset(m_conn);
    return !broken();
}

PgResult PgConnection::exec(const char *sql, const std::vector<std::string> &params)
{
    std::vector<const char *> values;
    for (const std::string &param : params)
    {
        // These pointers lead into `params`, which must stay unchanged until PQexecParams returns.
        values.push_back(param.c_str());
    }
    PgResult result(PQexecParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0));
    // libpq returns a null result when it could not send the statement or ran out of memory; that
    // counts as a failure.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
    {
        return result;
    }
    // Tested before the refusal, so that a loss reaches callers as PgConnectionLost, which they
    // may answer with a retry.
    if (broken())
    {
        throw PgConnectionLost(failureText("lost the connection to"));
    }
    const std::string detail = result ? oneLine(PQresultErrorMessage(result.get())) : oneLine(PQerrorMessage(m_conn));
    throw std::runtime_error(
        withoutSecrets(format_string("the database %s refused a statement: %s", m_shown.c_str(), detail.c_str()),
                       m_secrets));
}

void ensureSchema(PgConnection &connection)
{
    // CREATE ... IF NOT EXISTS alone races: two stations that both find a table
    // missing both create it, and one fails on the catalog's unique index. A
    // transaction-scoped advisory lock makes the stations take turns; the lock's
    // key is any fixed number no other user of the database is likely to pick.
    connection.exec("BEGIN");
    try
    {
        connection.exec("SELECT pg_advisory_xact_lock(7415289016552239617)");
        // The maximum is the largest uint32_t, so each number fits the type the program uses. With
        // NO CYCLE a used-up sequence makes nextval fail instead of starting over.
        connection.exec("CREATE SEQUENCE IF NOT EXISTS navrix_serial_number AS bigint MINVALUE 0 "
                        "MAXVALUE 4294967295 START WITH 1 NO CYCLE");
        // IF NOT EXISTS leaves a table that is already there as it is: a column changed here does
        // not reach existing databases.
        connection.exec("CREATE TABLE IF NOT EXISTS navrix_serial_taken ("
                        "serial_number bigint PRIMARY KEY, "
                        "host text NOT NULL, "
                        "process text NOT NULL, "
                        "taken_at timestamptz NOT NULL DEFAULT now(), "
                        "settled_at timestamptz)");
        connection.exec("CREATE TABLE IF NOT EXISTS navrix_board_record ("
                        "record_key text PRIMARY KEY, "
                        "time timestamptz NOT NULL, "
                        "host text NOT NULL, "
                        "port text, "
                        "unique_id text, "
                        "serial_number bigint, "
                        "serial_number_state text, "
                        "result text NOT NULL, "
                        "exit_status integer, "
                        "record jsonb NOT NULL, "
                        "received_at timestamptz NOT NULL DEFAULT now())");
        connection.exec("CREATE INDEX IF NOT EXISTS navrix_board_record_unique_id ON navrix_board_record (unique_id)");
        // Serves the search for a number's record that PgSerialSequence makes for unsettled
        // numbers.
        connection.exec("CREATE INDEX IF NOT EXISTS navrix_board_record_serial_number ON navrix_board_record "
                        "(serial_number)");
        // Also releases the advisory lock, letting the next waiting station go on.
        connection.exec("COMMIT");
    }
    catch (const PgConnectionLost &)
    {
        // Must come before the runtime_error handler, its base class. A ROLLBACK on a broken
        // connection would only fail in turn; the server drops the open transaction itself.
        throw;
    }
    catch (const std::runtime_error &)
    {
        // Without it the connection would stay in the failed transaction and the server would
        // refuse its next statements.
        connection.exec("ROLLBACK");
        throw;
    }
}
} // namespace navrixflash
