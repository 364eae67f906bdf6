// The main window as the map's owner.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>

#include <algorithm>

#include "app/app.h"
#include "app/context_menu.h"

namespace dunmere {

const Tree* App::mapTree() const { return tree.get(); }

NodeId App::mapCenter() const { return currentNode; }

int App::mapDetailMode() const { return std::clamp(detailChoice ? detailChoice->value() : 0, 0, 2); }

int App::mapTransparency() const { return settings.mapTransparency; }

bool App::mapLivePreview() const { return progress.livePreview.load(); }

const ScanSnapshot& App::mapPreview() const { return preview; }

double App::mapScanPulse() const { return scanPulse; }

bool App::mapScanning() const { return scanning; }
NodeId App::mapRescanning() const { return rescanning() ? rescanNode : NoNode; }

std::string App::mapShownPath() const { return pathInput && pathInput->value() ? pathInput->value() : ""; }

void App::mapOpenNode(NodeId id) { showNode(id, true); }

void App::mapContextMenu(NodeId id) { showContextMenu(id); }

void App::mapContextMenuAt(NodeId id, int screenX, int screenY) { showContextMenuAt(id, screenX, screenY); }

// The same confirmation and enabled rules as the menu's Move to Trash.
void App::mapTrash(NodeId id) { runContextAction(id, ContextMoveToTrash); }

}  // namespace dunmere
