#include "tests/support/child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ss4::test {

int RunInChild(const std::function<int()>& body, bool asNobody)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asNobody && ::geteuid() == 0) {
            constexpr gid_t nogroup = 65534;
            constexpr uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(CHILD_CRASHED);
        }
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return CHILD_CRASHED;
    return WEXITSTATUS(status);
}

}  // namespace ss4::test
