#include "tests/tools/tool_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ss4::test {
namespace {

std::vector<char*> Arguments(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

int ExitCodeOf(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CountedRun RunCountingReads(const std::vector<std::string>& argv)
{
    CountedRun run;
    const int pid = StartQuietly(argv);
    if (pid < 0) return run;

    // Wait for the exit but keep the process unreaped: its accounting stays readable.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const std::string ioPath = "/proc/" + std::to_string(pid) + "/io";
    if (std::FILE* io = std::fopen(ioPath.c_str(), "r")) {
        char line[128];
        unsigned long long value = 0;
        while (std::fgets(line, sizeof line, io) != nullptr) {
            if (std::sscanf(line, "rchar: %llu", &value) == 1) run.bytesRead = value;
        }
        std::fclose(io);
    }
    run.exitCode = ExitCodeOf(pid);
    return run;
}

TerminalRun RunWithTerminalStderr(const std::vector<std::string>& argv)
{
    TerminalRun run;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    auto args = Arguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (started) {
        // Reading until the last writer is gone (EIO) keeps a full terminal from
        // blocking the program.
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.err.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        run.exitCode = ExitCodeOf(pid);
    }
    ::close(master);
    return run;
}

int StartQuietly(const std::vector<std::string>& argv)
{
    auto args = Arguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

int WaitForStatus(int pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace ss4::test
