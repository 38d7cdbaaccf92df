#include "bench/bench_support.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ss4bench {

std::filesystem::path workDir;

int CountProcessors()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

int Spawn(const std::vector<std::string>& argv, char** envp, const char* out)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int code = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return code;
}

}  // namespace

int RunQuietly(const std::vector<std::string>& argv) { return Spawn(argv, environ, "/dev/null"); }

int RunQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* out)
{
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return Spawn(argv, envp.data(), out);
}

void TimeProcess(benchmark::State& state, const std::vector<std::string>& argv, const std::filesystem::path& output,
                 const std::string& failure)
{
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    for (auto _ : state) {
        const int code = RunQuietly(argv);
        state.PauseTiming();
        if (code != 0) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::filesystem::remove(output, ignored);
        state.ResumeTiming();
    }
}

}  // namespace ss4bench
