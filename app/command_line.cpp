#include "app/command_line.h"

#include <utility>

#include "build_config.h"

namespace dunmere {

std::string expandHome(const std::string& arg, const char* home) {
    // A HOME that is not absolute names no folder, as for the preferences.
    if (home == nullptr || home[0] != '/') return arg;
    if (arg == "~") return home;
    if (arg.size() < 2 || arg[0] != '~' || arg[1] != '/') return arg;
    std::string base = home;
    // "/" and "/home/me/" must not give "//rest" or "/home/me//rest".
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + arg.substr(1);
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const char* home) {
    // An answer to an option carries nothing else, not even a path seen before it.
    auto answer = [](CommandLine::Action action, std::string error = {}) {
        CommandLine c;
        c.action = action;
        c.error = std::move(error);
        return c;
    };
    CommandLine result;
    bool optionsEnded = false;
    bool havePath = false;
    for (const std::string& arg : args) {
        // A lone "-" is a name like any other, not an option.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "-h" || arg == "--help") {
                return answer(CommandLine::Action::Help);
            } else if (arg == "--version") {
                return answer(CommandLine::Action::Version);
            } else {
                return answer(CommandLine::Action::Error, "unknown option '" + arg + "'");
            }
            continue;
        }
        // The first argument that is not an option decides, even when it is
        // empty (no scan then); later ones are ignored.
        if (havePath) continue;
        havePath = true;
        result.startPath = std::filesystem::path(expandHome(arg, home));
    }
    return result;
}

std::string usageText() {
    return "Usage: dunmere [OPTION]... [--] [FOLDER]\n"
           "Show where the disk space goes: scan FOLDER and explore it as a ring map.\n"
           "Without FOLDER, choose a folder or a drive in the window.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "  --             end the options, so that FOLDER may begin with '-'\n"
           "\n"
           "A FOLDER of \"~\" or \"~/...\" stands for your home folder. Only the first\n"
           "FOLDER is scanned; any further ones are ignored.\n"
           "\n"
           "FOLDER may also be a scan file in the ncdu export format (.json, .json.zst,\n"
           "as ncdu, gdu and dunmere-scan -o write them), which opens read-only, or a\n"
           "GUFI index folder. Every finished scan is kept in the history folder\n"
           "($XDG_STATE_HOME/dunmere/history); to compare two scans on the command line,\n"
           "see dunmere-scan --compare. Keys: F1 in the window, and man dunmere.\n";
}

std::string versionText() {
    return "Dunmere " DUNMERE_VERSION "\n";
}

}  // namespace dunmere
