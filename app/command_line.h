#pragma once
// The program's command line, parsed without touching the display so that
// --help and --version work on a machine with no X server.
#include <filesystem>
#include <string>
#include <vector>

namespace dunmere {

struct CommandLine {
    enum class Action {
        Run,      // open the window, scanning startPath if it is not empty
        Help,     // print usageText() to standard output, exit 0
        Version,  // print versionText() to standard output, exit 0
        Error,    // print error and usageText() to standard error, exit 2
    };
    Action action = Action::Run;
    std::filesystem::path startPath;  // empty: no scan at start
    std::string error;                // for Action::Error: one line, no newline
};

// Exit status of a command line that is not valid.
constexpr int UsageExitCode = 2;

// args are the arguments after the program name. Options are recognised up to
// "--"; the first other argument is the folder to scan and later ones are
// ignored. home is $HOME (null, empty or relative: "~" stays as written).
CommandLine parseCommandLine(const std::vector<std::string>& args, const char* home);

// "~" and "~/rest" become home and home/rest; every other text, "~user"
// included, is returned unchanged. The bytes of the rest are kept as they are.
std::string expandHome(const std::string& arg, const char* home);

std::string usageText();
std::string versionText();

}  // namespace dunmere
