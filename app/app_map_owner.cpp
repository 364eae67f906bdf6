// The main window as the map's owner.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>

#include <algorithm>

#include "app/app.h"
#include "app/context_menu.h"
#include "platform/drives.h"

namespace dunmere {

const Tree* App::mapTree() const { return tree.get(); }

NodeId App::mapCenter() const { return currentNode; }

bool App::mapMountLeads(const std::filesystem::path& path) const {
    // The list the walk is given: it does not change while the walk runs.
    for (const VolumeInfo& v : volumes)
        if (v.root == path.native()) return storageKind(v) != StorageKind::Virtual;
    return true;
}

DetailMode App::mapDetailMode() const { return detailModeOf(detailChoice ? detailChoice->value() : 0); }

int App::mapTransparency() const { return settings.mapTransparency; }

ColourBy App::mapColourBy() const {
    return settings.colourBy == 2 ? ColourBy::Change : settings.colourBy == 1 ? ColourBy::Type : ColourBy::Folder;
}

const TypeSums* App::mapTypeSums() const {
    return typeSums && tree && typeSums->matches(*tree) ? typeSums.get() : nullptr;
}

const ScanSnapshot& App::mapPreview() const { return preview; }

double App::mapScanPulse() const { return scanPulse; }

// A switch of the measure or a save reads the tree on display without
// changing it: the map goes on showing it, with its keys and menu, and the
// actions that would change the tree refuse until the job ends.
bool App::mapScanning() const { return scanning() && !switchingMeasure() && !savingScan(); }
NodeId App::mapRescanning() const { return rescanningNode(); }

std::string App::mapShownPath() const { return pathInput && pathInput->value() ? pathInput->value() : ""; }

void App::mapOpenNode(NodeId id) { showNode(id, true); }

void App::mapContextMenu(NodeId id) { showContextMenu(id); }

void App::mapContextMenuAt(NodeId id, int screenX, int screenY) { showContextMenuAt(id, screenX, screenY); }

// The same confirmation and enabled rules as the menu's Move to Trash.
void App::mapTrash(NodeId id) {
    // The Delete key: to Trash where the file system has one, else the
    // permanent deletion with its own confirmation.
    for (const PopupItem& item : contextMenuItems(*this, id)) {
        if (item.enabled && (item.id == ContextMoveToTrash || item.id == ContextDeletePermanently)) {
            runContextAction(id, item.id);
            return;
        }
    }
}

}  // namespace dunmere

namespace dunmere {

const SpaceExplanation* App::mapSpace() const {
    // A tree read from a file is of another moment: the system's figures are not its.
    return tree && !shownSource.fromFile ? space_.get() : nullptr;
}

}  // namespace dunmere
