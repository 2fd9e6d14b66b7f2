// Turning core dumps off: no core file, and the process not dumpable, in a
// child of its own so the test binary keeps its limits.
#include "kernel/core_dumps.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmx::gui {
namespace {

TEST(CoreDumps, OffForTheProcessOnceTurnedOff) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::prctl(PR_GET_DUMPABLE) != 1) _exit(2);  // the starting point the call must change
        if (!keep_secrets_out_of_core_dumps()) _exit(3);
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) _exit(4);
        _exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qmx::gui
