/*
 * Checks which paths CheckWriteAccess accepts and which last error it leaves for those it refuses.
 * The checks mean something only for a user the permission bits bind, so an ordinary run makes
 * them in its own process. A run as root forks, gives up its privileges in the child and makes
 * them there. The child's exit status carries the outcome back to the parent, which turns it into
 * a pass, a failure or a skip.
 */
#include "services/write_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/last_error.h"

namespace {

using zpk::services::CheckWriteAccess;

// The child's exit status for "could not switch user". It must differ from 0 and 1, which report
// the checks themselves.
constexpr int kCannotDropRoot = 77;

// Files of every kind of access, made and checked by the user running the body. Root passes
// every permission check, so the test runs the body as a user without privileges.
void CheckAsThisUser() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/zpk_access_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    auto make = [&](const std::string& name, mode_t mode) {
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr) << path;
        if (f != nullptr) std::fclose(f);
        // The umask can take bits from a new file's mode; chmod sets exactly the mode asked for.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string rw = make("rw", 0600);
    const std::string ro = make("ro", 0400);
    const std::string wo = make("wo", 0200);
    const std::string locked_dir = dir + "/locked";
    ASSERT_EQ(mkdir(locked_dir.c_str(), 0700), 0);
    const std::string hidden = make("locked/inner", 0600);
    // Locked only now, because the inner file could not be made in a folder without search
    // permission.
    ASSERT_EQ(chmod(locked_dir.c_str(), 0), 0);

    struct Case {
        std::string path;
        bool ok;
        uint32_t error;
    } cases[] = {
        {rw, true, 0},
        {dir, true, 0},
        {ro, false, zpk::ERROR_ACCESS_DENIED},
        {wo, false, zpk::ERROR_ACCESS_DENIED},
        {hidden, false, zpk::ERROR_ACCESS_DENIED},  // its folder cannot be entered
        {dir + "/missing", false, zpk::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckWriteAccess(c.path), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_EQ(zpk::GetLastError(), c.error) << c.path;
        }
    }
    // Read access alone is enough for the read-only file.
    EXPECT_TRUE(CheckWriteAccess(ro, zpk::services::kGenericRead));

    // The folder must be open again, or the inner file could not be unlinked and both folders
    // would stay.
    chmod(locked_dir.c_str(), 0700);
    for (const std::string& p : {rw, ro, wo, hidden}) unlink(p.c_str());
    rmdir(locked_dir.c_str());
    rmdir(dir.c_str());
}

TEST(CheckWriteAccess, FollowsThePermissionsOfTheEffectiveUser) {
    if (geteuid() != 0) {
        CheckAsThisUser();
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "runs as root and there is no user nobody to run as";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Dropping root cannot be undone in a process, so only a child does it and later tests keep
    // their user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As setpriv --reuid=nobody --regid=nobody's group --clear-groups would.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(kCannotDropRoot);
        CheckAsThisUser();
        // A failed ASSERT only returns from CheckAsThisUser, so the outcome is asked for here.
        // _exit keeps the child from running the parent's exit handlers.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotDropRoot)
        GTEST_SKIP() << "runs as root and cannot switch to the user nobody (no CAP_SETUID), "
                        "and root passes every permission check";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks as user nobody failed (see above)";
}

}  // namespace
