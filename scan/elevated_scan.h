#pragma once
// A folder of the tree on display read again with administrator rights: the
// scanning tool's scan file, read from its pipe as the hostile input any scan
// file is, checked to be of the folder asked for, and put in place as a
// rescan would be.
#include <filesystem>
#include <string>
#include <vector>

#include "scan/failure.h"
#include "scan/scan_progress.h"
#include "scan/splice.h"
#include "scan/tree.h"

namespace dunmere {

enum class ElevatedOutcome {
    Read,           // spliced in
    Unavailable,    // the elevation program is not there (no pkexec)
    Dismissed,      // the user cancelled the authentication (status 126)
    NotAuthorized,  // refused, or no authentication agent (status 127)
    ToolFailed,     // the tool ended with another status, or by a signal
    BadStream,      // what it wrote is no well-formed scan file
    WrongRoot,      // a scan file of another folder than the one asked for
    Stopped,        // the user stopped it
};

struct ElevatedScan {
    ElevatedOutcome outcome = ElevatedOutcome::ToolFailed;
    int status = -1;  // the program's exit status; -1: none
    Failure error;    // the reader's, for BadStream
    SplicedTree splice;  // for Read
};

// Runs `args` (elevatedScanArgs for the folder `at` of `old`), reads its
// standard output as a scan file in `old`'s measure and splices it in place
// of `at`. Nothing of `old` changes whatever the program writes.
ElevatedScan readElevatedScan(const Tree& old, NodeId at, const std::vector<std::string>& args,
                              ScanProgress* progress = nullptr);

// The folder of `tree` whose path is `path` (a scan file's root), found name
// by name below the tree's root: NoNode for the root itself, a path outside
// the tree, or one that names a file or no node.
NodeId folderAtPath(const Tree& tree, const std::filesystem::path& path);

// The read scan file `fresh` put in place of the folder `at` of `old`, with
// the same checks as the tool's stream: its root must be that folder, and
// it must hold a finished walk (Read, WrongRoot or BadStream).
ElevatedScan spliceScanTree(const Tree& old, NodeId at, Tree fresh);

}  // namespace dunmere
