#pragma once
// Handing paths to the desktop: file manager, terminal, Trash.
#include <filesystem>
#include <string>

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

}  // namespace dunmere
