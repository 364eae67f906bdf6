// Texts about one item of the map, in the interface language of the moment.
#include "map/map_details.h"

#include <algorithm>
#include <limits>

#include "platform/count_text.h"
#include "platform/volume_text.h"
#include "scan/gufi_index.h"
#include "text/text_ids.h"
#include "text/texts.h"

namespace dunmere {

namespace {

using Wide = unsigned __int128;

constexpr const char* Wide3 = "   ·   ";

}  // namespace

const VolumeInfo* mountedVolume(const Tree& tree, NodeView node) {
    if (node.mountVolume() == NoVolume || node.mountVolume() >= tree.volumes.size()) return nullptr;
    return &tree.volumes[node.mountVolume()];
}

bool measuresDiffer(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t larger = std::max(a, b), smaller = std::min(a, b);
    return static_cast<Wide>(larger - smaller) * 100 > larger;
}

bool isSparse(const Tree& tree, NodeId id) {
    if (id >= nodeCount(tree) || isFolder(tree, id)) return false;
    return static_cast<Wide>(diskSize(tree, id)) * 2 < apparentSize(tree, id);
}

std::string totalText(const Tree& tree, NodeId id, std::uint64_t bytes) {
    std::string size = formatSize(bytes, uiLanguage);
    if (!totalNotFinal(tree, id)) return size;
    return std::string(uiText(AtLeastText)) + ' ' + size;
}

std::string sizeText(const Tree& tree, NodeId id) {
    if (id >= nodeCount(tree)) return {};
    const NodeView node(tree, id);
    std::string text = totalText(tree, id, node.size());
    if (!measuresDiffer(node.size(), node.altSize())) return text;
    // The shown measure first: it is the one the rings and the list use.
    const bool disk = tree.sizeMode == SizeMode::Disk;
    text += ' ';
    text += uiText(disk ? 89 : 90);
    text += " · ";
    text += totalText(tree, id, node.altSize());
    text += ' ';
    text += uiText(disk ? 90 : 89);
    if (isSparse(tree, id)) {
        text += " · ";
        text += uiText(91);
    }
    return text;
}

std::string linkText(NodeView node) {
    if (node.isDir() || node.links() <= 1) return {};
    return std::string(uiText(92)) + " · " + countText(node.links(), CountNoun::Names, uiLanguage);
}

std::string detailsText(const Tree& tree, NodeId id) {
    if (id >= nodeCount(tree)) return {};
    const NodeView node(tree, id);
    if (const VolumeInfo* volume = mountedVolume(tree, node)) {
        return volumeSummary(*volume) + " · " + uiText(46);
    }
    std::string text = sizeText(tree, id) + Wide3 + countText(node.files(), CountNoun::Files, uiLanguage);
    if (node.isDir()) {
        text += Wide3;
        text += uiText(42);
        if (node.readError()) {
            text += Wide3;
            text += uiText(94);
        }
    }
    const std::string links = linkText(node);
    if (!links.empty()) text += Wide3 + links;
    // A name that shows 0 B: where the file's bytes are counted instead.
    const NodeId owner = hardLinkOwner(tree, id);
    if (owner != NoNode) {
        std::string where = nodePath(tree, owner).string();
        // The end of the path says the most: the last two names after "…".
        const std::size_t cut = where.rfind('/', where.rfind('/') == 0 ? 0 : where.rfind('/') - 1);
        if (cut != std::string::npos && cut > 0) where = "…" + where.substr(cut);
        text += Wide3;
        text += uiText(CountedAtText);
        text += ' ';
        text += where;
    }
    return text;
}

std::string groupDetailsText(std::uint64_t count, std::uint64_t size) {
    return std::string(uiText(47)) + ": " + countText(count, CountNoun::Items, uiLanguage) + " · " +
           formatSize(size, uiLanguage);
}

std::string contentsRowText(const Tree& tree, NodeId id) {
    if (id >= nodeCount(tree)) return {};
    const NodeView node(tree, id);
    std::string text = totalText(tree, id, node.size());
    // The row is narrow: an unreadable folder shows the mark in place of
    // "folder" (only a folder can be unreadable).
    if (node.isDir()) {
        text += "  ·  ";
        text += uiText(node.readError() ? 94 : 42);
    } else {
        const std::string links = linkText(node);
        if (!links.empty()) text += "  ·  " + links;
    }
    return text;
}

unsigned sharePercent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0;
    // A whole held at the largest value is larger than it reads, and so is
    // the rest of it beside this part.
    const Wide most = whole == std::numeric_limits<std::uint64_t>::max() ? 99 : 100;
    return static_cast<unsigned>(std::min<Wide>(static_cast<Wide>(part) * 100 / whole, most));
}

std::string shareText(std::uint64_t part, std::uint64_t whole) {
    const unsigned percent = sharePercent(part, whole);
    if (percent == 0 && part > 0 && whole > 0) return "<1%";
    return std::to_string(percent) + "%";
}

}  // namespace dunmere
