#include "PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "Process.h"

namespace testsupport
{
namespace
{
const uid_t kNobody = 65534;
const gid_t kNoGroup = 65534;
const char kRole[] = "navrix";

std::unique_ptr<PgCluster> g_cluster;
std::string g_skipReason = "the cluster was not set up";

// The newest of Debian's installed server versions.
std::string serverBin()
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error))
    {
        if (::access((entry.path() / "bin/initdb").c_str(), X_OK) == 0 &&
            ::access((entry.path() / "bin/postgres").c_str(), X_OK) == 0)
        {
            found.push_back((entry.path() / "bin").string());
        }
    }
    if (found.empty())
    {
        return std::string();
    }
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return found.back();
}

// Starts argv with its output in `logPath` and no descriptor of this process but
// the three standard ones: a pipe the server held would keep a reader waiting for
// as long as the server runs. Its process id, or -1.
pid_t spawnServer(const std::vector<std::string> &argv, const std::string &logPath, const std::string &cwd)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
    {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0)
        {
            ::_exit(126);
        }
        ::close_range(3, ~0U, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

class ClusterEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::unique_ptr<PgCluster> cluster(new PgCluster);
        const std::string problem = cluster->create();
        if (!problem.empty())
        {
            g_skipReason = problem;
            // The line scripts/test reads the reason from.
            std::printf("PostgreSQL tests skipped: %s\n", problem.c_str());
            std::fflush(stdout);
            return;
        }
        g_cluster = std::move(cluster);
    }
    void TearDown() override { g_cluster.reset(); }
};

::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);
} // namespace

int PgCluster::port()
{
    return 20000 + static_cast<int>(::getpid() % 40000);
}

PgCluster *PgCluster::instance()
{
    return g_cluster.get();
}

const std::string &PgCluster::skipReason()
{
    return g_skipReason;
}

// The server ends with the test program however that ends (a time-out's SIGKILL
// included): SIGQUIT, its immediate shutdown, when its parent goes.
std::vector<std::string> PgCluster::asServerUser(const std::vector<std::string> &argv) const
{
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--pdeathsig", "SIGQUIT"};
    if (m_root)
    {
        wrapped.insert(wrapped.end(), {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNoGroup),
                                       "--clear-groups"});
    }
    wrapped.push_back("--");
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::string PgCluster::create()
{
    m_bin = serverBin();
    if (m_bin.empty())
    {
        return "Debian's postgresql package is not installed (no /usr/lib/postgresql/*/bin/initdb)";
    }
    m_root = ::geteuid() == 0;
    if (::access("/usr/bin/setpriv", X_OK) != 0)
    {
        return "no /usr/bin/setpriv to run the server as nobody and tie it to the test program";
    }
    // Under /tmp rather than $TMPDIR: nobody must reach the folder, and the socket's
    // path must stay short (a Unix socket's path has at most 107 bytes).
    std::string pattern = "/tmp/navrix-pg.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        return "cannot make a folder for the cluster under /tmp";
    }
    m_folder = pattern;
    writeFile(m_folder + "/password", std::string(password()) + "\n");
    if (m_root && (::chown(m_folder.c_str(), kNobody, kNoGroup) != 0 ||
                   ::chown((m_folder + "/password").c_str(), kNobody, kNoGroup) != 0))
    {
        return "cannot hand the cluster's folder to nobody";
    }
    const ProcessResult init =
        runProcess(asServerUser({m_bin + "/initdb", "-D", m_folder + "/data", "-U", kRole, "--pwfile",
                                 m_folder + "/password", "--auth-local=scram-sha-256", "--auth-host=reject", "-E",
                                 "UTF8", "--no-sync"}),
                   120000, m_folder);
    if (init.exitStatus != 0)
    {
        return "initdb failed: " + init.err;
    }
    return start() ? std::string() : "the server did not start: " + readFile(m_folder + "/server.log");
}

PgCluster::~PgCluster()
{
    if (m_server > 0)
    {
        stop();
    }
    if (!m_folder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

// postgres itself, the child of this program, rather than pg_ctl's daemon: a
// daemon would outlive a test program that was killed.
bool PgCluster::start()
{
    // No TCP at all; the socket in the cluster's folder; no fsync, as nothing here
    // outlives the machine. The port names the socket and the server's System V
    // keys: one of this program's own keeps clusters of programs running side by
    // side (or one a crashed run left) apart.
    m_server = spawnServer(asServerUser({m_bin + "/postgres", "-D", m_folder + "/data", "-c", "listen_addresses=",
                                         "-c", "unix_socket_directories=" + m_folder, "-c", "fsync=off", "-c",
                                         "port=" + std::to_string(port())}),
                           m_folder + "/server.log", m_folder);
    const std::string conninfo = uri("postgres");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_server > 0 && std::chrono::steady_clock::now() < deadline)
    {
        if (PQping(conninfo.c_str()) == PQPING_OK)
        {
            return true;
        }
        int status = 0;
        if (::waitpid(m_server, &status, WNOHANG) == m_server)
        {
            m_server = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

// SIGINT is the server's fast shutdown: sessions are cut at once, as a server that
// goes down under a line would cut them.
bool PgCluster::stop()
{
    if (m_server <= 0)
    {
        return false;
    }
    ::kill(m_server, SIGINT);
    int status = 0;
    const bool ended = ::waitpid(m_server, &status, 0) == m_server;
    m_server = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PgCluster::uri(const std::string &name) const
{
    return std::string("postgresql://") + kRole + ":" + password() + "@/" + name + "?host=" + m_folder +
           "&port=" + std::to_string(port());
}

std::string PgCluster::freshDatabase(const std::string &name)
{
    query("postgres", "DROP DATABASE IF EXISTS " + name);
    query("postgres", "CREATE DATABASE " + name);
    return uri(name);
}

std::vector<std::vector<std::string>> PgCluster::query(const std::string &name, const std::string &sql)
{
    std::vector<std::vector<std::string>> rows;
    PGconn *conn = PQconnectdb(uri(name).c_str());
    if (PQstatus(conn) != CONNECTION_OK)
    {
        ADD_FAILURE() << "cannot connect to " << name << ": " << PQerrorMessage(conn);
        PQfinish(conn);
        return rows;
    }
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    PGresult *result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    }
    for (int row = 0; status == PGRES_TUPLES_OK && row < PQntuples(result); ++row)
    {
        rows.emplace_back();
        for (int column = 0; column < PQnfields(result); ++column)
        {
            rows.back().push_back(PQgetisnull(result, row, column) ? "" : PQgetvalue(result, row, column));
        }
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}
} // namespace testsupport
