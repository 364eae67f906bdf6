#pragma once
// The items of the map's context menu for one node of a tree.
#include <filesystem>
#include <functional>
#include <vector>

#include "map/widgets.h"
#include "platform/shell.h"
#include "scan/tree.h"

class Fl_Window;

namespace dunmere {

class App;

// Ids of the context-menu actions.
enum ContextAction : int {
    ContextShowInFileManager = 0,
    ContextCopyPath = 1,
    ContextOpenTerminal = 2,
    ContextRescan = 3,
    ContextMoveToTrash = 4,
    ContextDeletePermanently = 5,
};

// The five items for node `id` of `tree` while `centre` is the folder shown
// at the centre of the map. `canTrash` is asked only when nothing else rules
// "Move to Trash" out (empty: nothing may be removed at all, as in a saved
// scan); where it says no (a file system without Trash), the
// Trash item says why and a sixth item deletes permanently. Empty when `id`
// is not a node of the tree.
std::vector<PopupItem> contextMenuItems(const Tree& tree, NodeId id, NodeId centre,
                                        const std::function<bool(const std::filesystem::path&)>& canTrash);

// The same for the tree and centre folder of the main window, asking the
// desktop whether the item can go to Trash. Empty while a scan runs.
std::vector<PopupItem> contextMenuItems(const App& app, NodeId id);

// Why an action refused, in the interface language; empty for ShellRefusal::NoRefusal.
const char* refusalText(ShellRefusal refusal);

// Shows "Action failed" over `parent` for a result that is not ok: a refusal
// in the interface language with the path it names beneath, any other failure
// as the action worded it. Nothing for success.
void reportShellFailure(Fl_Window* parent, const ShellResult& result);

}  // namespace dunmere
