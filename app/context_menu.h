#pragma once
// The items of the map's context menu for one node of a tree.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/widgets.h"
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
    ContextScanLive = 6,     // an index's folder that exists here: a live scan of it
    ContextSourceNote = 7,   // a saved scan's or index's last line: why the rest is disabled
    ContextScanAsAdmin = 8,  // a folder the walk could not read: read it with administrator rights
};

// The folder on this computer that the index folder `id` of `tree` (an
// index's tree loaded from the index's own folder, `index`) stands for, when
// it is there; empty otherwise. An index names its source root only as it
// was typed (GUFI keeps its last name), so only the roots in `liveRoots`
// count (TreeSource::indexLiveRoots: index folder below `index` -> the live
// folder, the same folder by inode): the folder is the same relative path
// below its root's live folder, each name a real folder (no symbolic link
// followed). Nothing is guessed from a path that merely exists, and nothing
// inside the index itself is offered (a walk of it would map the databases).
std::filesystem::path indexLiveFolder(const Tree& tree, NodeId id, const std::filesystem::path& index,
                                      const std::vector<std::pair<std::string, std::filesystem::path>>& liveRoots);

// What Ctrl+O's chooser picked, when it is an index: a GUFI index folder, or
// the db.db of one (the chooser's "GUFI index" filter picks files); the
// index folder then, empty otherwise.
std::filesystem::path indexFolderOfChoice(const std::filesystem::path& chosen);
// Opens what Ctrl+O's chooser picked: an index as an index, anything else as a scan file.
void openChosen(App& app, const std::filesystem::path& chosen);
// A folder chooser for a GUFI index (Ctrl+Alt+O), then openChosen.
void chooseIndexFolder(App& app);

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
