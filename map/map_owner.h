#pragma once
// What the map needs from the window that owns it. The map reads its inputs
// through this and asks for navigation through it, so it depends on no window
// class of its own.
#include <string>

#include "scan/tree.h"

namespace dunmere {

class MapOwner {
public:
    virtual ~MapOwner() = default;

    // The tree on display, or nullptr before the first scan.
    virtual const Tree* mapTree() const = 0;
    // The folder at the centre of the map.
    virtual NodeId mapCenter() const = 0;
    // 0 Overview, 1 Normal, 2 Detailed.
    virtual int mapDetailMode() const = 0;
    // Transparency of the map background, percent.
    virtual int mapTransparency() const = 0;
    // Whether the live preview is on for the scan in progress.
    virtual bool mapLivePreview() const = 0;
    // The last snapshot of the scan in progress.
    virtual const ScanSnapshot& mapPreview() const = 0;
    // Phase of the scanning animation.
    virtual double mapScanPulse() const = 0;
    virtual bool mapScanning() const = 0;
    // The path the user asked for (shown while a scan has no snapshot yet).
    virtual std::string mapShownPath() const = 0;

    // Open a folder (centre it), with history.
    virtual void mapOpenNode(NodeId id) = 0;
    // The context menu for a node.
    virtual void mapContextMenu(NodeId id) = 0;
    // Move a node to Trash (the Delete key on the map's selection), with the
    // confirmation and the enabled rules of the context menu's Move to Trash.
    virtual void mapTrash(NodeId id) { (void)id; }
};

}  // namespace dunmere
