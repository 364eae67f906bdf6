#pragma once
// The few FLTK 1.4 calls the program uses, answered on FLTK 1.3.
#include <FL/Fl.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Window.H>

namespace dunmere::flcompat {

// Number of the screen that holds most of the window (0 without a window).
inline int screenNum(const Fl_Window* window) {
    if (!window) return 0;
#if FL_MAJOR_VERSION > 1 || (FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION >= 4)
    return const_cast<Fl_Window*>(window)->screen_num();
#else
    return Fl::screen_num(window->x(), window->y(), window->w(), window->h());
#endif
}

// Screen scale factor of the window's screen; FLTK 1.3 draws at scale 1.
inline float screenScale(const Fl_Window* window) {
#if FL_MAJOR_VERSION > 1 || (FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION >= 4)
    return window ? Fl::screen_scale(window->screen_num()) : Fl::screen_scale(0);
#else
    (void)window;
    return 1.0f;
#endif
}

// Draw `image` at a logical size (FLTK 1.4); on 1.3 images are already rendered at logical size.
inline void scaleImage(Fl_Image* image, int w, int h) {
#if FL_MAJOR_VERSION > 1 || (FL_MAJOR_VERSION == 1 && FL_MINOR_VERSION >= 4)
    image->scale(w, h, 0, 1);
#else
    (void)image; (void)w; (void)h;
#endif
}

}  // namespace dunmere::flcompat
