// A throw-away PostgreSQL server for the tests of the database forms of --log and
// --serial-number: a cluster of Debian's postgresql package made with initdb in a
// temporary folder, its postgres listening only on a Unix socket in that folder (no
// network), with a password the tests can look for in output. One per test
// program, started before the first test and removed after the last; the server
// is a child of the program and ends with it, however the program ends.
//
// initdb and postgres refuse to run as root, and the tests run as root here and in
// CI: then the folder is handed to nobody and the server's commands run as nobody
// through setpriv. Root still reaches the socket (no file permission stops root).
#ifndef NAVRIX_TESTS_PGCLUSTER_H
#define NAVRIX_TESTS_PGCLUSTER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport
{
class PgCluster
{
public:
    // The cluster of this test program, or nullptr when it could not be set up;
    // skipReason() then says why.
    static PgCluster *instance();
    static const std::string &skipReason();

    // Makes and starts the cluster; empty on success, else why not.
    std::string create();
    ~PgCluster();

    // Stops the server (fast shutdown: sessions are cut at once) and starts it
    // again on the same data; each waits until the server is gone or answers.
    bool stop();
    bool start();

    static const char *password() { return "s3cret-Pw0rd"; }
    // A URI to database `name` as the tests' role, password included.
    std::string uri(const std::string &name) const;
    // Creates database `name` and returns its URI.
    std::string freshDatabase(const std::string &name);
    // The rows of `sql` in database `name`, each a list of texts ("" for null);
    // fails the test on an error.
    std::vector<std::vector<std::string>> query(const std::string &name, const std::string &sql);

    const std::string &folder() const { return m_folder; }

private:
    std::vector<std::string> asServerUser(const std::vector<std::string> &argv) const;
    static int port();

    std::string m_bin;
    std::string m_folder;
    bool m_root = false;
    pid_t m_server = -1;
};
} // namespace testsupport

#endif
