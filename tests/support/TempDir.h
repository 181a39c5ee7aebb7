// A fresh directory under the temporary folder ($TMPDIR, else /tmp), removed with its
// contents on destruction. Header-only, so the simulated target's tests, which link
// nothing of the host, share it with the host's.
#ifndef NAVRIX_TESTS_TEMPDIR_H
#define NAVRIX_TESTS_TEMPDIR_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport
{
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "navrix-test.XXXXXX").string();
        // A test that went on without its directory would write beside the root.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            throw std::runtime_error("cannot make a temporary directory from " + pattern);
        }
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
} // namespace testsupport

#endif
