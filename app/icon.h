#pragma once
// The program's own window icon: a small ring map.
#include <cstdint>
#include <vector>

namespace dunmere {

// size x size RGBA bytes of the icon (transparent outside its round plate).
std::vector<std::uint8_t> renderIcon(int size);

// Hands the icon at 32 and 256 pixels to Fl_Window::default_icons.
void setDefaultWindowIcons();

}  // namespace dunmere
