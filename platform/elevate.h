#pragma once
// Reading a folder the user may not read: the scanning tool run with
// administrator rights through polkit's pkexec, its scan file on a pipe.
// The window itself never runs as root.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace dunmere {

// The program that gains the rights: `configured` when it is set and not
// empty (the DUNMERE_ELEVATE environment variable, for tests; never the
// settings file), else "pkexec".
std::string elevationProgram(const char* configured);

// The scanning tool installed beside `program` (normally /proc/self/exe):
// "dunmere-scan" in the same folder (or in its bench/ folder, where a build
// puts it). pkexec needs the absolute path, which the polkit action names.
std::string scanToolBeside(const std::string& program);

// The argument vector that writes the scan file of `folder` to standard
// output with administrator rights: elevate, tool, "-o", "-", folder.
std::vector<std::string> elevatedScanArgs(const std::string& elevate, const std::string& tool,
                                          const std::string& folder);

// The command a user can type in a terminal for the same thing, to a file
// that "Open scan…" then reads: sudo TOOL -o FILE FOLDER, each word quoted for
// a POSIX shell only where it needs to be.
std::string terminalScanCommand(const std::string& tool, const std::string& folder, const std::string& file);

// Why the tool, running with administrator rights, refuses to read `path`:
// it must be an absolute path to an existing folder, reached without any
// symbolic link and spelled without "." or ".." (so that the folder read is
// the one the user was asked about). Empty when it may read it.
std::string elevatedPathProblem(const std::string& path);

// A started program whose standard output is `out` (the read end of a pipe).
struct ElevatedChild {
    pid_t pid = -1;
    int out = -1;
    int error = 0;  // errno when it could not be started (ENOENT: no such program)
};

// Starts `args` (by argument vector, searched in PATH) with standard input
// from /dev/null and standard output to a pipe; standard error is the
// caller's, so an authentication agent's messages reach the terminal.
ElevatedChild startElevated(const std::vector<std::string>& args);

// Waits until the program's output has something to read (or has ended),
// looking at `stop` ten times a second; false when `stop` was raised first.
// An authentication dialog may stay open for minutes, and a large folder is
// walked before the first byte is written: neither may keep a stop waiting.
bool waitForOutput(const ElevatedChild& child, const std::atomic<bool>* stop);

// Asks the program to end (pkexec keeps the caller's user id, so it may be
// signalled; it passes the signal on to the tool it started).
void stopElevated(const ElevatedChild& child);

// Closes the pipe (a tool still writing then ends on a broken pipe) and waits
// for the program: its exit status, or -1 when it ended by a signal.
int finishElevated(ElevatedChild& child);

// What pkexec's exit status means: 126 the user dismissed the
// authentication, 127 not authorized (or no authentication agent).
inline constexpr int ElevationDismissed = 126;
inline constexpr int ElevationNotAuthorized = 127;

}  // namespace dunmere
