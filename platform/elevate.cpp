/*
 * Prepares and runs a privileged scan. It picks the elevation program and the scan tool, builds
 * the argument list or a shell line to paste into a terminal, and vets the folder. startElevated
 * spawns the child with its stdout on a pipe. The caller then waits with waitForOutput, may call
 * stopElevated, and must call finishElevated to close the pipe and reap the child.
 */
#include "platform/elevate.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Handed to posix_spawnp so the child gets the current environment.
extern char** environ;

namespace dunmere {

std::string elevationProgram(const char* configured) {
    return configured && *configured ? std::string(configured) : std::string("pkexec");
}

std::string scanToolBeside(const std::string& program) {
    const std::string::size_type slash = program.rfind('/');
    // Without a slash the bare name is returned and left for posix_spawnp to find on PATH.
    if (slash == std::string::npos) return "dunmere-scan";
    const std::string beside = program.substr(0, slash + 1) + "dunmere-scan";
    // A build folder keeps the tool in bench/, beside the benchmarks.
    const std::string built = program.substr(0, slash + 1) + "bench/dunmere-scan";
    // bench/ is chosen only when the tool beside the program is not executable and the bench/ copy
    // is.
    if (::access(beside.c_str(), X_OK) != 0 && ::access(built.c_str(), X_OK) == 0) return built;
    return beside;
}

std::vector<std::string> elevatedScanArgs(const std::string& elevate, const std::string& tool,
                                          const std::string& folder) {
    return {elevate, tool, "-o", "-", folder};
}

namespace {

// A word as a POSIX shell reads it back: bare when it holds only safe bytes,
// else in single quotes with each quote closed, escaped and reopened.
std::string shellWord(const std::string& word) {
    // An empty word cannot stay bare, since it would vanish; it becomes ''.
    bool plain = !word.empty();
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@';
        if (!safe) plain = false;
    }
    if (plain) return word;
    std::string out = "'";
    for (const char c : word) {
        // For example, it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

}  // namespace

std::string terminalScanCommand(const std::string& tool, const std::string& folder, const std::string& file) {
    // "--" keeps a folder whose name starts with "-" from reading as an option.
    return "sudo " + shellWord(tool) + " -o " + shellWord(file) + " -- " + shellWord(folder);
}

// Returns "" when the path is acceptable, else a reason. lstat rejects a link at the last step.
// The realpath comparison catches links in earlier steps, and "." or "..". Trailing slashes are
// trimmed so that "/home/" still matches.
std::string elevatedPathProblem(const std::string& path) {
    if (path.empty() || path[0] != '/') return "not an absolute path";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "no such folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return "no such folder";
    std::string canonical(real);
    ::free(real);
    std::string spelled = path;
    while (spelled.size() > 1 && spelled.back() == '/') spelled.pop_back();
    if (canonical != spelled) return "reached through a symbolic link, \".\" or \"..\"";
    return {};
}

ElevatedChild startElevated(const std::vector<std::string>& args) {
    ElevatedChild child;
    if (args.empty()) {
        child.error = EINVAL;
        return child;
    }
    int fds[2];
    // Close-on-exec keeps the read end out of the child. The dup2 copy on descriptor 1 does not
    // carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        child.error = errno;
        return child;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp returns its error number rather than setting errno.
    const int rc = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        child.pid = -1;
        child.error = rc;
        return child;
    }
    child.out = fds[0];
    return child;
}

// Polls in 100 ms slices so the stop flag is checked regularly. It returns false only when
// stopped; readiness, hangup or a poll error all return true.
bool waitForOutput(const ElevatedChild& child, const std::atomic<bool>* stop) {
    pollfd ready{child.out, POLLIN, 0};
    for (;;) {
        if (stop && stop->load()) return false;
        const int n = ::poll(&ready, 1, 100);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
    }
}

void stopElevated(const ElevatedChild& child) {
    if (child.pid > 0) ::kill(child.pid, SIGTERM);
}

// Closing the read end first means a child still writing gets a broken pipe instead of blocking.
// Returns the exit code, or -1 for no child, a wait failure or death by signal.
int finishElevated(ElevatedChild& child) {
    if (child.out >= 0) ::close(child.out);
    child.out = -1;
    if (child.pid <= 0) return -1;
    int status = 0;
    pid_t done;
    do done = ::waitpid(child.pid, &status, 0);
    while (done < 0 && errno == EINTR);
    child.pid = -1;
    if (done < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace dunmere
