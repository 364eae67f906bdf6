#pragma once
// Handing paths to the desktop: file manager, terminal, Trash.
#include <filesystem>
#include <string>
#include <vector>

namespace dunmere {

struct ShellResult {
    bool ok = false;
    std::string message;  // empty when ok; "<action> failed (<reason>)" otherwise
};

ShellResult showInFileManager(const std::filesystem::path& path, bool selectItem);
ShellResult openTerminal(const std::filesystem::path& path);
bool trashAvailable(const std::filesystem::path& path);
ShellResult moveToTrash(const std::filesystem::path& path);
ShellResult emptyTrash();
ShellResult openTrash();

// ---- pieces of the actions above, for their tests --------------------------

// How a program started by launchProgram fared in its first two seconds.
struct LaunchResult {
    bool started = false;  // exited with 0 in time, or still running then (reaped later)
    int spawnError = 0;    // errno when it could not be executed at all
    int exitCode = 0;      // its non-zero exit status, when it failed in time
    int signal = 0;        // the signal that ended it, when it was killed in time
};

// Starts argv[0] (searched on PATH) with exactly these arguments, standard input
// and output on /dev/null, in `workingDirectory` when it is not empty. No
// shell is involved. Never leaves a zombie behind.
LaunchResult launchProgram(const std::vector<std::string>& argv,
                           const std::filesystem::path& workingDirectory = {});

// The user's home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash
// (as GIO sees them, so it is the trash that moveToTrash fills).
std::filesystem::path homeTrashDirectory();

// Empties `homeTrash` and the trash directories of the user at the top of each
// of `volumeRoots` ($root/.Trash/$uid and $root/.Trash-$uid).
ShellResult emptyTrashDirectories(const std::filesystem::path& homeTrash,
                                  const std::vector<std::string>& volumeRoots);

}  // namespace dunmere
