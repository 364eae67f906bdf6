// The map's context menu: which actions an item offers, and carrying them out.
#include "app/context_menu.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "text/texts.h"
#include "text/text_ids.h"
#include "widgets/dialogs.h"
#include "scan/gufi_index.h"
#include "widgets/widgets.h"
#include "platform/shell.h"
#include "platform/volume_text.h"

namespace dunmere {

std::vector<PopupItem> contextMenuItems(const Tree& tree, NodeId id, NodeId centre,
                                        const std::function<bool(const std::filesystem::path&)>& canTrash) {
    if (id == NoNode || id >= nodeCount(tree)) return {};
    const NodeView node(tree, id);
    const bool mountPoint = node.mountVolume() != NoVolume;
    // A mount point of another volume is a folder even when the scanner did not descend into it.
    const bool folder = node.isDir() || mountPoint;

    std::vector<PopupItem> items;
    items.push_back({uiText(76), ContextShowInFileManager, true, false});
    items.push_back({uiText(77), ContextCopyPath, true, false});
    items.push_back({uiText(78), ContextOpenTerminal, true, false});
    items.push_back({mountPoint ? uiText(80) : uiText(79), ContextRescan, folder, true});
    if (node.isDir() && node.readError() && id != 0) items.push_back({uiText(ScanAsAdminText), ContextScanAsAdmin, true, false});
    const bool removable = !mountPoint && id != centre;
    const bool trashable = removable && canTrash && canTrash(nodePath(tree, id));
    if (!removable || !canTrash || trashable) {
        items.push_back({uiText(81), ContextMoveToTrash, trashable, true});
    } else {
        // No Trash on this file system: the item says so, and the next one
        // deletes for good (after a confirmation that says it cannot be undone).
        items.push_back({uiText(128), ContextMoveToTrash, false, true});
        items.push_back({uiText(127), ContextDeletePermanently, true, false});
    }
    return items;
}

std::filesystem::path indexLiveFolder(const Tree& tree, NodeId id, const std::filesystem::path& index,
                                      const std::vector<std::pair<std::string, std::filesystem::path>>& liveRoots) {
    if (id >= nodeCount(tree) || !NodeView(tree, id).isDir()) return {};
    const std::string below = indexPathOf(tree, id, "");
    for (const auto& [rootBelow, liveRoot] : liveRoots) {
        // The folder is the root's index folder or lies below it.
        std::string_view rest(below);
        if (!rootBelow.empty()) {
            if (!rest.starts_with(rootBelow) || (rest.size() > rootBelow.size() && rest[rootBelow.size()] != '/'))
                continue;
            rest.remove_prefix(std::min(rest.size(), rootBelow.size() + 1));
        }
        const std::filesystem::path live = liveFolderBelow(liveRoot, rest);
        if (live.empty()) return {};
        // Compared by path; a folder inside the index would only map its databases.
        const std::filesystem::path fromIndex = live.lexically_relative(index.lexically_normal());
        if (!fromIndex.empty() && *fromIndex.begin() != "..") return {};
        return live;
    }
    return {};
}

std::vector<PopupItem> contextMenuItems(const App& app, NodeId id) {
    if (app.scanning() || !app.tree) return {};
    if (app.shownSource.fromFile) {
        // A saved scan names files of another moment or machine: copying a
        // path is all it offers; nothing here opens, runs or deletes.
        std::vector<PopupItem> items = contextMenuItems(*app.tree, id, app.currentNode, {});
        if (items.empty()) return items;
        for (PopupItem& item : items) item.enabled = item.id == ContextCopyPath;
        const bool index = !app.shownSource.index.empty();
        // An index's folder that is on this computer too can be walked for real.
        // Offered only where the index's recorded source root is here.
        if (index && NodeView(*app.tree, id).isDir() &&
            !indexLiveFolder(*app.tree, id, app.shownSource.index, app.shownSource.indexLiveRoots).empty())
            items.push_back({uiText(ScanLiveText), ContextScanLive, true, true});
        // The disabled items say why in one line at the end.
        items.push_back({uiText(index ? IndexNoteText : SavedScanNoteText), ContextSourceNote, false, true});
        return items;
    }
    return contextMenuItems(*app.tree, id, app.currentNode,
                            [](const std::filesystem::path& path) { return trashAvailable(path); });
}

const char* refusalText(ShellRefusal refusal) {
    switch (refusal) {
    case ShellRefusal::ChangedSinceScan:
        return uiText(121);
    case ShellRefusal::MountPointInside:
        return uiText(122);
    case ShellRefusal::IsMountPoint:
        return uiText(123);
    case ShellRefusal::MountsUnknown:
        return uiText(124);
    case ShellRefusal::MountPointInTrash:
        return uiText(125);
    case ShellRefusal::NoRefusal:
        break;
    }
    return "";
}

void reportShellFailure(Fl_Window* parent, const ShellResult& result) {
    if (result.ok) return;
    if (result.refusal == ShellRefusal::NoRefusal) {
        reportShellResult(parent, result);
        return;
    }
    // The path goes beneath as its bytes: it is what the user has to look for.
    showMessage(parent, uiText(84), refusalText(result.refusal), result.subject.native());
}

namespace {

// Whether the path of node `id` still leads to what the scan showed: a folder
// on the way that was swapped for a link since would make an action land on
// something else. When it does not, says so and offers a rescan of the
// nearest folder that still stands (the scanned root when none does).
bool stillAsScanned(App& app, NodeId id, const std::filesystem::path& path) {
    const Tree& tree = *app.tree;
    const NodeView node(tree, id);
    const ShellResult check = checkPathSinceScan(tree.root, path, node.isDir() || node.mountVolume() != NoVolume);
    if (check.ok) return true;
    if (check.refusal != ShellRefusal::ChangedSinceScan) {
        reportShellFailure(&app, check);
        return false;
    }
    // The folders above the changed one were walked and stand; the nearest
    // of them is found in the tree before the dialog's event loop runs.
    NodeId standing = 0;
    const std::filesystem::path above = check.subject.parent_path();
    for (NodeId a = nodeParent(tree, id); a != NoNode; a = nodeParent(tree, a)) {
        if (nodePath(tree, a) == above) {
            standing = a;
            break;
        }
    }
    const Tree* asked = app.tree.get();
    ModernDialog dialog(uiText(120), uiText(121), check.subject.native(), uiText(79), uiText(4), false, true);
    if (dialog.run(&app) != 1) return false;
    // The dialog ran a nested event loop; rescan only the tree it was about.
    if (app.scanning() || app.tree.get() != asked) return false;
    app.rescanFolder(standing);
    return false;
}

}  // namespace

void App::showContextMenu(NodeId id) { showContextMenuAt(id, Fl::event_x_root(), Fl::event_y_root()); }

void App::showContextMenuAt(NodeId id, int screenX, int screenY) {
    if (scanning() || !tree || id == NoNode || id >= nodeCount(*tree)) return;
    std::vector<PopupItem> items = contextMenuItems(*this, id);
    if (items.empty()) return;
    auto menu = std::make_unique<RoundedPopupMenu>(std::move(items));
    const int chosen = menu->run(screenX, screenY);
    if (chosen >= 0) runContextAction(id, chosen);
    menu.reset();
}

void App::runContextAction(NodeId id, int action) {
    if (scanning() || !tree || id == NoNode || id >= nodeCount(*tree)) return;
    // The menu offers only enabled items; an action that is not enabled for
    // this node (a rescan of a file, trashing the centre folder) does nothing.
    const std::vector<PopupItem> items = contextMenuItems(*this, id);
    bool enabled = false;
    for (const PopupItem& item : items)
        if (item.id == action) enabled = item.enabled;
    if (!enabled) return;

    const NodeView node(*tree, id);
    // Paths stay bytes all the way to the system calls.
    const std::filesystem::path path = nodePath(*tree, id);

    switch (action) {
    case ContextShowInFileManager:
        if (stillAsScanned(*this, id, path)) reportShellFailure(this, showInFileManager(path, true));
        break;
    case ContextCopyPath: {
        // The bytes of the name unchanged, so that a pasted path names the same item.
        const std::string& text = path.native();
        // The selection owner is FLTK's message window, which exists once the display is open.
        fl_open_display();
        Fl::copy(text.c_str(), static_cast<int>(text.size()), 1);
        Fl::copy(text.c_str(), static_cast<int>(text.size()), 0);
        statusText = uiText(85);
        if (statusBar) statusBar->redraw();
        redraw();
        break;
    }
    case ContextOpenTerminal:
        if (stillAsScanned(*this, id, path)) reportShellFailure(this, openTerminal(path));
        break;
    case ContextScanLive: {
        const std::filesystem::path live = indexLiveFolder(*tree, id, shownSource.index, shownSource.indexLiveRoots);
        // A new live tree; the index goes onto the Back history like any place left.
        if (!live.empty()) startFrom(live);
        break;
    }
    case ContextScanAsAdmin:
        scanAsAdministrator(id);
        break;
    case ContextRescan:
        if (node.mountVolume() != NoVolume)
            showNode(id, true);
        else if (node.isDir())
            rescanFolder(id);
        break;
    case ContextMoveToTrash: {
        const Tree* asked = tree.get();
        // One name of a hard-linked file frees nothing while the others stay: say so before it goes.
        const std::string question =
            node.hardLink() ? std::string(uiText(83)) + "\n" + uiText(132) : std::string(uiText(83));
        if (askConfirmation(this, uiText(82), question, path.native(), uiText(81), uiText(4)) != 1) return;
        // The dialog ran a nested event loop; act only on the tree it was asked about.
        if (scanning() || tree.get() != asked) return;
        // Checked after the question: the folders may have changed while it was open.
        if (!stillAsScanned(*this, id, path)) return;
        const ShellResult result = moveToTrashSinceScan(tree->root, path, node.isDir() || node.mountVolume() != NoVolume);
        if (result.ok)
            rescanFolder(currentNode, true);
        else
            reportShellFailure(this, result);
        break;
    }
    case ContextDeletePermanently: {
        const Tree* asked = tree.get();
        // The confirmation names the item and its size, and that it cannot be undone.
        const std::string detail = path.native() + "  ·  " + formatSize(node.size(), uiLanguage);
        if (askConfirmation(this, uiText(129), uiText(130), detail, uiText(131), uiText(4)) != 1) return;
        if (scanning() || tree.get() != asked) return;
        if (!stillAsScanned(*this, id, path)) return;
        const ShellResult result = deletePermanently(tree->root, path, node.isDir());
        if (result.ok)
            rescanFolder(currentNode, true);
        else
            reportShellFailure(this, result);
        break;
    }
    default:
        break;
    }
}

}  // namespace dunmere
