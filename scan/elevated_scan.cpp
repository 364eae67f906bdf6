/*
 * Runs the scanning tool through an elevation program, reads the scan file from its output pipe
 * and turns the exit status, then the stream, into one ElevatedOutcome. A good stream goes through
 * spliceScanTree, which checks that the fresh tree's root is the folder asked for. folderAtPath
 * maps an absolute path to a folder node, name by name.
 */
#include "scan/elevated_scan.h"

#include <cerrno>
#include <utility>

#include "platform/elevate.h"
#include "scan/scan_file.h"

namespace dunmere {

ElevatedScan readElevatedScan(const Tree& old, NodeId at, const std::vector<std::string>& args,
                              ScanProgress* progress) {
    ElevatedScan out;
    // Node 0 is the root. The root, an id out of range or a file is refused before any process
    // starts, leaving the default ToolFailed with status -1.
    if (at == 0 || at >= nodeCount(old) || !isFolder(old, at)) return out;
    ElevatedChild child = startElevated(args);
    if (child.pid < 0) {
        // ENOENT from the start means the elevation program is missing; any other start error
        // counts as the tool failing.
        out.outcome = child.error == ENOENT ? ElevatedOutcome::Unavailable : ElevatedOutcome::ToolFailed;
        return out;
    }
    // If the wait ends without output, the child is stopped but still reaped, so its status is
    // kept.
    if (!waitForOutput(child, progress ? &progress->stopRequested : nullptr)) {
        stopElevated(child);
        out.status = finishElevated(child);
        out.outcome = ElevatedOutcome::Stopped;
        return out;
    }
    ScanFileResult read = readScanFd(child.out, old.sizeMode, progress);
    // The exit status says first what happened: a dismissed authentication
    // leaves an empty stream, which is no reason to speak of a bad file.
    out.status = finishElevated(child);
    // A stop request outranks every exit status and whatever the stream held.
    if (progress && progress->stopRequested.load()) {
        out.outcome = ElevatedOutcome::Stopped;
        return out;
    }
    if (out.status == ElevationDismissed) {
        out.outcome = ElevatedOutcome::Dismissed;
        return out;
    }
    if (out.status == ElevationNotAuthorized) {
        out.outcome = ElevatedOutcome::NotAuthorized;
        return out;
    }
    if (out.status != 0) {
        out.outcome = ElevatedOutcome::ToolFailed;
        return out;
    }
    if (!read.ok) {
        out.outcome = ElevatedOutcome::BadStream;
        out.error = std::move(read.error);
        return out;
    }
    const int status = out.status;
    // spliceScanTree builds a fresh result whose status is -1, so the exit status (0 here) is
    // saved and put back.
    out = spliceScanTree(old, at, std::move(read.tree));
    out.status = status;
    return out;
}

ElevatedScan spliceScanTree(const Tree& old, NodeId at, Tree fresh) {
    ElevatedScan out;
    // Both sides are normalized first, so a root written "/srv/./data" still matches the folder
    // "/srv/data".
    if (at == 0 || at >= nodeCount(old) || !isFolder(old, at) ||
        fresh.root.lexically_normal() != nodePath(old, at).lexically_normal()) {
        out.outcome = ElevatedOutcome::WrongRoot;
        return out;
    }
    if (!spliceSubtree(old, at, std::move(fresh), out.splice)) {
        out.outcome = ElevatedOutcome::BadStream;
        return out;
    }
    out.outcome = ElevatedOutcome::Read;
    return out;
}

NodeId folderAtPath(const Tree& tree, const std::filesystem::path& path) {
    if (nodeCount(tree) == 0 || !path.is_absolute()) return NoNode;
    const std::filesystem::path base = tree.root.lexically_normal(), wanted = path.lexically_normal();
    // With root "/srv", "/srv/a/b" gives "a/b", and "/home/x" gives "../home/x".
    const std::filesystem::path rest = wanted.lexically_relative(base);
    // Outside the tree, or the root itself ("."), or climbing out ("..").
    if (rest.empty() || rest == "." || *rest.begin() == "..") return NoNode;
    NodeId at = 0;
    for (const std::filesystem::path& part : rest) {
        const std::string& name = part.native();
        if (name.empty()) continue;  // a trailing separator
        NodeId next = NoNode;
        for (NodeId child : nodeChildren(tree, at))
            if (isFolder(tree, child) && nodeName(tree, child) == name) {
                next = child;
                break;
            }
        if (next == NoNode) return NoNode;
        at = next;
    }
    return at == 0 ? NoNode : at;
}

}  // namespace dunmere
