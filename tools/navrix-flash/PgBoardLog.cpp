#include "PgBoardLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "orvo/UniqueFd.h"
#include "orvo/utils.h"

using namespace orvo;

namespace navrixflash
{
namespace
{
// The record as the file form writes it, taken apart into the columns a query
// needs; the whole of it stays in `record`. Settles the record's number in the same
// statement, so the two are one transaction.
const char kInsertRecord[] =
    "WITH given AS (SELECT $2::jsonb AS r), "
    "kept AS (INSERT INTO navrix_board_record (record_key, time, host, port, unique_id, serial_number, "
    "serial_number_state, result, exit_status, record) "
    "SELECT $1, (r->>'time')::timestamptz, r->>'host', r->>'port', r->>'uniqueId', (r->>'serialNumber')::bigint, "
    "r->>'serialNumberState', r->>'result', (r->>'exitStatus')::integer, r FROM given "
    "ON CONFLICT (record_key) DO NOTHING RETURNING serial_number) "
    "UPDATE navrix_serial_taken SET settled_at = now() "
    "WHERE serial_number IN (SELECT serial_number FROM kept) AND settled_at IS NULL";

const char kFindPassed[] = "SELECT record->>'time' FROM navrix_board_record WHERE unique_id = $1 AND "
                           "result = 'passed' ORDER BY time DESC LIMIT 1";

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    return text;
}

// FNV-1a, 64 bits: a stable name, not a secret.
std::string hashText(const std::string &text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return format_string("%016llx", static_cast<unsigned long long>(hash));
}

void makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

bool lockExclusive(int fd)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    return result == 0;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::pread(fd, buffer, sizeof(buffer), static_cast<off_t>(text.size()))) != 0)
    {
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            throw std::runtime_error(std::strerror(errno));
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

} // namespace

std::string defaultSpoolPath(const std::string &uri)
{
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    std::string folder;
    if (state != nullptr && state[0] == '/')
    {
        folder = std::string(state) + "/navrix";
    }
    else if (home != nullptr && home[0] == '/')
    {
        folder = std::string(home) + "/.local/state/navrix";
    }
    else
    {
        throw std::runtime_error("Error: --log: neither XDG_STATE_HOME nor HOME names a folder for the spool that "
                                 "keeps board records while the database is out of reach");
    }
    std::string withoutPassword = uri;
    for (const std::string &secret : uriPasswords(uri))
    {
        const size_t at = withoutPassword.find(secret);
        if (at != std::string::npos)
        {
            withoutPassword.erase(at, secret.size());
        }
    }
    return folder + "/board-log-" + hashText(withoutPassword) + ".spool";
}

std::string spoolLine(const std::string &key, const std::string &recordJson)
{
    return "{\"key\":\"" + key + "\",\"record\":" + withoutLineEnd(recordJson) + "}\n";
}

std::string newRecordKey()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes))
    {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno != EINTR)
        {
            throw std::runtime_error(format_string("Error: cannot make a board record's key: %s", std::strerror(errno)));
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::string key;
    for (unsigned char byte : bytes)
    {
        key += format_string("%02x", byte);
    }
    return key;
}

PgBoardLog::PgBoardLog(const std::string &uri, const std::string &spoolPath)
    : m_uri(uri), m_shown(maskedUri(uri)), m_spoolPath(spoolPath)
{
    try
    {
        ensureSchema(connection());
        sendSpoolTold();
    }
    catch (const std::runtime_error &failure)
    {
        throw std::runtime_error(format_string("Error: the board log: %s", failure.what()));
    }
}

PgConnection &PgBoardLog::connection()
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

void PgBoardLog::send(const std::string &key, const std::string &recordJson)
{
    connection().exec(kInsertRecord, {key, withoutLineEnd(recordJson)});
}

// A connection the server dropped since the last statement (a restart) breaks only
// at the next one: one more try on a new connection tells that from a server that
// is gone. The key makes the second send harmless when the first was committed.
void PgBoardLog::sendOrRetry(const std::string &key, const std::string &recordJson)
{
    try
    {
        send(key, recordJson);
    }
    catch (const PgConnectionLost &)
    {
        send(key, recordJson);
    }
}

void PgBoardLog::sendSpoolTold()
{
    const size_t sent = sendSpool();
    if (sent != 0)
    {
        std::fprintf(stderr, "Note: %zu board record%s kept in the spool '%s' while the database was out of reach "
                             "%s now in the board log %s.\n",
                     sent, sent == 1 ? "" : "s", m_spoolPath.c_str(), sent == 1 ? "is" : "are", m_shown.c_str());
    }
}

size_t PgBoardLog::sendSpool()
{
    const UniqueFd spool(::open(m_spoolPath.c_str(), O_RDWR | O_CLOEXEC));
    if (!spool.valid())
    {
        if (errno == ENOENT)
        {
            return 0;
        }
        throw std::runtime_error(
            format_string("cannot open the spool '%s': %s", m_spoolPath.c_str(), std::strerror(errno)));
    }
    if (!lockExclusive(spool.get()))
    {
        throw std::runtime_error(
            format_string("cannot lock the spool '%s': %s", m_spoolPath.c_str(), std::strerror(errno)));
    }
    const std::string text = readAll(spool.get());
    size_t sent = 0;
    size_t begin = 0;
    // A torn last line (a crash while spooling) is no record: its board's run had
    // not ended, so it told no one the record was kept.
    for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin))
    {
        Json::Value line;
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (end == begin || !reader->parse(text.data() + begin, text.data() + end, &line, nullptr) ||
            !line.isObject() || !line["key"].isString() || !line["record"].isObject())
        {
            continue;
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = false;
        sendOrRetry(line["key"].asString(), Json::writeString(writer, line["record"]));
        ++sent;
    }
    if (!text.empty() && (::ftruncate(spool.get(), 0) != 0 || ::fdatasync(spool.get()) != 0))
    {
        // Every record is in the database; left in the spool, they are sent again
        // next time and left out there by their keys.
        std::fprintf(stderr, "Warning: cannot empty the spool '%s': %s\n", m_spoolPath.c_str(), std::strerror(errno));
    }
    return sent;
}

void PgBoardLog::keepInSpool(const std::string &key, const std::string &recordJson, const std::string &why)
{
    const size_t slash = m_spoolPath.rfind('/');
    if (slash != std::string::npos && slash != 0)
    {
        makeFolders(m_spoolPath.substr(0, slash));
    }
    const UniqueFd spool(::open(m_spoolPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    bool kept = spool.valid() && lockExclusive(spool.get());
    if (kept)
    {
        struct stat status;
        char last = '\n';
        if (::fstat(spool.get(), &status) == 0 && status.st_size > 0 &&
            ::pread(spool.get(), &last, 1, status.st_size - 1) != 1)
        {
            last = '\n';
        }
        // After a torn line, a record starts on a line of its own.
        kept = utils::write_all(spool.get(), (last == '\n' ? "" : "\n") + spoolLine(key, recordJson)) &&
               ::fdatasync(spool.get()) == 0;
    }
    if (!kept)
    {
        throw std::runtime_error(format_string("Error: the board's record could not be sent to the board log %s "
                                               "(%s) nor kept in the spool '%s': %s",
                                               m_shown.c_str(), why.c_str(), m_spoolPath.c_str(),
                                               std::strerror(errno)));
    }
    m_spooled = true;
    std::fprintf(stderr, "Note: the board log %s is out of reach (%s); the board's record is kept in the spool "
                         "'%s' and sent once the database answers again.\n",
                 m_shown.c_str(), why.c_str(), m_spoolPath.c_str());
}

void PgBoardLog::append(const BoardRecord &record)
{
    const std::string key = newRecordKey();
    const std::string json = record.toJsonLine();
    m_spooled = false;
    try
    {
        // Earlier records first, so the table's order is the boards' order.
        sendSpoolTold();
        sendOrRetry(key, json);
    }
    catch (const std::runtime_error &failure)
    {
        keepInSpool(key, json, failure.what());
    }
}

bool PgBoardLog::findPassed(const std::string &uniqueId, std::string &time)
{
    try
    {
        // A board whose passed record waits in the spool must be found too.
        sendSpoolTold();
        PgResult result;
        try
        {
            result = connection().exec(kFindPassed, {uniqueId});
        }
        catch (const PgConnectionLost &)
        {
            result = connection().exec(kFindPassed, {uniqueId});
        }
        if (pgRows(result) == 0)
        {
            return false;
        }
        time = pgValue(result, 0, 0);
        return true;
    }
    catch (const std::runtime_error &failure)
    {
        throw std::runtime_error(format_string("Error: cannot check the board against the board log: %s; it was "
                                               "left as it is",
                                               failure.what()));
    }
}
} // namespace navrixflash
