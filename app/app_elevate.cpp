// A folder the walk could not read, read again with administrator rights:
// the scanning tool runs through pkexec and writes its scan file to a pipe;
// the window, never root itself, reads it as it reads any scan file and puts
// it in place of the folder as a rescan does.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/failure_text.h"
#include "map/map.h"
#include "platform/elevate.h"
#include "scan/elevated_scan.h"
#include "text/text_ids.h"
#include "text/texts.h"
#include "widgets/dialogs.h"

namespace dunmere {

namespace {

// The program file this process runs; the scanning tool is installed beside it.
std::string ownProgram() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Whether `program` can be started: a path that is executable, or a name
// found in PATH.
bool canStart(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Where the terminal command writes the scan file: the home folder.
std::string terminalFile() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home == '/' ? home : "/tmp") + "/dunmere-admin-scan.json";
}

}  // namespace

void App::scanAsAdministrator(NodeId id) {
    if (scanning() || !tree || id == 0 || !validNode(*tree, id) || !isFolder(*tree, id)) return;
    if (shownSource.fromFile) return;  // a saved scan has nothing here to read
    const std::string folder = nodePath(*tree, id).native();
    const std::string tool = scanToolBeside(ownProgram());
    // Only the environment chooses another elevation program (tests); the
    // settings file never does, so no file the user's programs can write
    // decides what runs as root.
    const std::string elevate = elevationProgram(std::getenv("DUNMERE_ELEVATE"));
    const std::string command = terminalScanCommand(tool, folder, terminalFile());
    // A missing tool is pkexec's to report (it ends with 127), like a missing agent.
    if (!canStart(elevate)) {
        Failure why(FailureKind::NotReadAsAdministrator, folder);
        why.figure = static_cast<std::uint64_t>(ElevatedOutcome::Unavailable);
        // The command goes under the message, where it can be read whole.
        showMessage(this, uiText(ScanAsAdminText), failureText(why), command);
        return;
    }
    rescanNode_ = id;
    // The work reads the tree on display; nothing changes or frees it while
    // the job runs (every change of the tree waits while scanning()).
    startJob(JobKind::Rescan, folder,
             [old = tree.get(), id, args = elevatedScanArgs(elevate, tool, folder), folder,
              command](ScanProgress& p) {
                 JobResult result;
                 ElevatedScan read = readElevatedScan(*old, id, args, &p);
                 if (read.outcome == ElevatedOutcome::Read) {
                     result.splice = std::make_unique<SplicedTree>(std::move(read.splice));
                     result.note = Failure(FailureKind::ReadAsAdministrator, folder);
                     return result;
                 }
                 // Stopped by the user, as a rescan stopped: the folder stays, nothing to say.
                 if (read.outcome == ElevatedOutcome::Stopped) return result;
                 result.failure = Failure(FailureKind::NotReadAsAdministrator, folder);
                 result.failure.figure = static_cast<std::uint64_t>(read.outcome);
                 result.failure.systemError = read.status;
                 // Where the user can still read it another way, the command says how.
                 if (read.outcome == ElevatedOutcome::Unavailable || read.outcome == ElevatedOutcome::NotAuthorized)
                     result.failure.detail = command;
                 return result;
             });
    updateStatus();
    updateControls();
    redraw();
    if (map) map->redraw();
}

}  // namespace dunmere
