#pragma once
// What the map needs from the window that owns it. The map reads its inputs
// through this and asks for navigation through it, so it depends on no window
// class of its own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "map/rings/ring_layout.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"

namespace dunmere {

class TypeSums;
struct TreeComparison;
struct SpaceExplanation;

// How the map colours its sectors.
enum class ColourBy : int { Folder = 0, Type = 1, Change = 2 };

// The baseline the tree on display is compared with.
struct MapComparison {
    const Tree* baseline = nullptr;
    const TreeComparison* comparison = nullptr;  // of the tree on display against `baseline`
    std::int64_t time = 0;                       // of the baseline scan, Unix seconds; 0 unknown
};

// A place the start screen offers (no folder shown yet): the home folder, a
// drive with its capacity, a recent scan. The owner writes the texts.
struct StartItem {
    enum class Kind { Folder, Drive, Recent } kind = Kind::Folder;
    std::string title;
    std::string detail;
    // A drive's capacity bar: used and total bytes (total 0: no bar).
    std::uint64_t used = 0, total = 0;
};

class MapOwner {
public:
    virtual ~MapOwner() = default;

    // The tree on display, or nullptr before the first scan.
    virtual const Tree* mapTree() const = 0;
    // The folder at the centre of the map.
    virtual NodeId mapCenter() const = 0;
    // 0 Overview, 1 Normal, 2 Detailed.
    virtual DetailMode mapDetailMode() const = 0;
    // Transparency of the map background, percent.
    virtual int mapTransparency() const = 0;
    // The last snapshot of the scan in progress.
    virtual const ScanSnapshot& mapPreview() const = 0;
    // Whether the mount point at `path` heads its folder's list on the
    // finished map (a disk or share; not /proc, /sys and the like).
    virtual bool mapMountLeads(const std::filesystem::path& path) const {
        (void)path;
        return true;
    }
    // Phase of the scanning animation.
    virtual double mapScanPulse() const = 0;
    virtual bool mapScanning() const = 0;
    // The folder of the shown tree that is being walked again in place
    // (NoNode: none). While it runs, the tree stays on display, read-only.
    virtual NodeId mapRescanning() const { return NoNode; }
    virtual ColourBy mapColourBy() const { return ColourBy::Folder; }
    // The file-category sums of the tree on display, or nullptr while there
    // are none for it (the map is then coloured by folder).
    virtual const TypeSums* mapTypeSums() const { return nullptr; }
    // The comparison with a baseline, or nullptr while there is none for the
    // tree on display (the map is then coloured by folder when asked for change).
    virtual const MapComparison* mapComparison() const { return nullptr; }
    // Where the used space of the shown volume goes beyond its files, or
    // nullptr when it is not known for the tree on display.
    virtual const SpaceExplanation* mapSpace() const { return nullptr; }
    // Whether the folder `id` of the tree on display was read with
    // administrator rights (its details say so).
    virtual bool mapReadAsAdministrator(NodeId id) const {
        (void)id;
        return false;
    }
    // The path the user asked for (shown while a scan has no snapshot yet).
    virtual std::string mapShownPath() const = 0;

    // The header's second line in place of the volume description (a tree
    // read from a scan file says so); empty: the volume line.
    virtual std::string mapHeaderSubtitle() const { return {}; }
    // A third, muted header line (e.g. which measure a saved scan shows); empty: none.
    virtual std::string mapHeaderNote() const { return {}; }

    // The start screen's places, and one of them chosen (scan it, open it).
    virtual std::vector<StartItem> mapStartItems() const { return {}; }
    virtual void mapStartChosen(std::size_t index) { (void)index; }

    // The list of what the compared folder lost (the card's last row, when
    // coloured by change).
    virtual void mapShowRemoved() {}

    // Open a folder (centre it), with history.
    virtual void mapOpenNode(NodeId id) = 0;
    // The context menu for a node, at the pointer.
    virtual void mapContextMenu(NodeId id) = 0;
    // The same menu opened from the keyboard: at a point of the screen (the
    // selected row) rather than wherever the pointer happens to be.
    virtual void mapContextMenuAt(NodeId id, int screenX, int screenY) {
        (void)screenX;
        (void)screenY;
        mapContextMenu(id);
    }
    // Move a node to Trash (the Delete key on the map's selection), with the
    // confirmation and the enabled rules of the context menu's Move to Trash.
    virtual void mapTrash(NodeId id) { (void)id; }
};

}  // namespace dunmere
