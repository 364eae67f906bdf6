// Program entry: prepares FLTK, opens the main window, scans the folder given
// as the first argument and runs the event loop.
#include <FL/Fl.H>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "map/palette.h"

int main(int argc, char** argv) {
    using namespace dunmere;

    setDefaultWindowIcons();
    // Fonts 0 and 1 are fontconfig's sans family and its bold face (DejaVu Sans
    // on most systems): Latin and Cyrillic. A leading 'B' is how FLTK's Xft
    // backend asks for the bold weight of a family.
    Fl::set_font(FL_HELVETICA, "Sans");
    Fl::set_font(FL_HELVETICA_BOLD, "BSans");
    Fl::scheme("gtk+");
    applyTheme(true);

    // Linux names are bytes: the argument becomes the path unchanged. Further
    // arguments are ignored; an empty one means no scan.
    std::filesystem::path startPath;
    if (argc >= 2 && argv[1] != nullptr) startPath = std::filesystem::path(std::string(argv[1]));

    int result = 0;
    {
        App app(1120, 780, "Dunmere 0.5.14");
        app.show();
        applyTitleBarTheme(&app);
        if (!startPath.empty()) app.start(startPath, false);
        result = Fl::run();
    }
    return result;
}
