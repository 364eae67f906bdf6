// Program entry: reads the command line, prepares FLTK, opens the main window,
// scans the folder given on the command line and runs the event loop.
#include <FL/Fl.H>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "build_config.h"
#include "platform/process_limits.h"
#include "widgets/palette.h"
#include "scan/scan_file.h"
#include "scan/scanner.h"

namespace {

// A full disk or a closed pipe must not turn --help into a silent success.
int print(std::FILE* stream, const std::string& text, int status) {
    std::fputs(text.c_str(), stream);
    if (std::fflush(stream) != 0 || std::ferror(stream)) return status == 0 ? 1 : status;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dunmere;

    // The command line comes first: --help and --version must work without a
    // display, and nothing below may open one before they are answered.
    // Linux names are bytes: an argument becomes the path unchanged.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    const CommandLine commandLine = parseCommandLine(args, std::getenv("HOME"));
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        return print(stdout, usageText(), 0);
    case CommandLine::Action::Version:
        return print(stdout, versionText(), 0);
    case CommandLine::Action::Error:
        return print(stderr, "dunmere: " + commandLine.error + "\n" + usageText(), UsageExitCode);
    case CommandLine::Action::Run:
        break;
    }

    // Before any thread exists: a deep tree keeps its whole chain of folders
    // open while it is walked.
    raiseDescriptorLimit();
    ignoreFileSizeSignal();

    setDefaultWindowIcons();
    // Fonts 0 and 1 are fontconfig's sans family and its bold face (DejaVu Sans
    // on most systems): Latin and Cyrillic. A leading 'B' is how FLTK's Xft
    // backend asks for the bold weight of a family.
    Fl::set_font(FL_HELVETICA, "Sans");
    Fl::set_font(FL_HELVETICA_BOLD, "BSans");
    Fl::scheme("gtk+");
    applyTheme(true);

    int result = 0;
    {
        App app(1120, 780, "Dunmere " DUNMERE_VERSION);
        // At the size and place it had when it was last closed.
        app.showAtRememberedPlace();
        applyTitleBarTheme(&app);
        if (!commandLine.startPath.empty()) {
            // A scan file opens as the map it recorded; anything else is a folder to scan.
            if (looksLikeScanFile(commandLine.startPath))
                app.openScanFile(commandLine.startPath);
            else
                app.start(commandLine.startPath, false);
        }
        result = Fl::run();
    }
    return result;
}
