// dunmere-scan [--no-preview] [--apparent] [-j N] [--top N] [--types] [--switch] [--explain] [-o FILE|-] PATH
// dunmere-scan [--apparent] [--top N] [--types] [--max-ratio N] [-o FILE|-] -f FILE|-
// dunmere-scan [--apparent] [--top N] [--types] [--depth N|all] [--full] [-j N] [-o FILE|-] --index INDEX
// dunmere-scan [--apparent] [-j N] --largest N|--search TEXT --index INDEX
// dunmere-scan --compare OLD [--apparent] [--top N] [-j N] [-f FILE|- | PATH]
// Runs one scan the way the program does (live preview on unless --no-preview,
// the inventory from listVolumes passed in), or reads a scan file (-f, as
// `ncdu -f` does), and prints one summary line. -o writes the scan in the ncdu
// export format (zstd-compressed when FILE ends in ".zst"; "-" for standard
// output, and then the summary goes to standard error). --top N lists the N
// largest entries directly inside the root, in the measure shown. --max-ratio
// changes how far a zstd file may expand (see ScanFileReadOptions); 0 lifts
// the bound. --types prints, after the summary line, the File types table of
// the root (scan/type_sums.h): a line per category, largest first in the
// measure shown, each followed by a line per extension, with the counts in
// the summary line's terms:
//   type=KEY files=N bytes=APPARENT disk=DISK
//   type=KEY files=N bytes=APPARENT disk=DISK ext=EXTENSION
// KEY is the category's key (video, audio, images, documents, archives, code,
// programs, databases, other); the extension is lower-case, without its dot,
// empty for names that have none, and always last on its line (it may hold
// spaces; bytes a terminal would act on are escaped, see terminalText). --index reads a GUFI index folder
// instead (scan/gufi_index.h): the summary line from its top folders (--depth
// levels, default 1; the folders below stand for their subtrees with the
// index's totals). With -o it converts the whole index instead, streamed
// folder by folder in bounded memory (scan/gufi_export.h), and the summary
// line gives what went into the file: every name of a linked file counted in
// full, which a reader of the file counts once (hardlinks= is the number of
// such names, errors= the folders marked with a read error); --depth, --top
// and --types do not apply. Running out of memory ends it with a message and status 1.
// --compare OLD sets the scan (or the file read with -f) against the scan file
// OLD, matching entries by their path below the folder both hold (scan/
// compare.h), and prints after the summary line a line for the comparison and
// the --top N (default 20) largest changes in the measure shown, folders and
// files at any depth, largest first:
//   compare old=BYTES new=BYTES change=[+-]BYTES matched=N changed=N new=N removed=N seconds=S
//   change=[+-]BYTES old=BYTES|- new=BYTES|- path=PATH
// "-" stands for the side that has no such entry (a new or a removed one);
// the path is the full path, always last on its line.
// --explain prints, after the summary line, where the volume's used space
// goes (bytes on disk; hidden=unknown without administrator rights, and
// overhead=unknown when PATH is not the volume's root), then one line per
// process holding deleted files, largest first, with the name its largest
// such file had:
//   explain: used=U files=F deleted-open=D hidden=H reserved=R overhead=O
//   deleted-open pid=N name=NAME bytes=B disk=K path=ORIGINAL-PATH
// --reclaim prints after the summary line what can go (scan/reclaim.h): a
// line per marked item, largest first in the measure shown, then a line per
// kind and the total:
//   kind=KEY bytes=APPARENT disk=DISK path=PATH action=trash|command:COMMAND
//   sum kind=KEY items=N bytes=APPARENT disk=DISK
//   total items=N bytes=APPARENT disk=DISK
// KEY is the kind's key (cache, build-output, package-cache, log, trash,
// crash-dump, old-download); PATH the full path of the folder or file that
// the rule marks. The action follows the path, so a reader takes it from
// the last " action=" of the line.
// --exclude PATTERN (again for more) leaves out of a walk the entries whose
// name or trailing path matches, as du --exclude does (scan/exclude.h), and
// prints after the summary line how many:  excluded=N
// --extents (a scanned PATH, or -f: the figures the file kept) then maps every file's extents where the file
// system can share or compress data (btrfs, XFS; scan/extents.h) and prints:
//   extents: referenced=R once=O freed=F compressed=C shared=S exact=yes|no on-disk=yes|no refs=N seconds=S
// R the files' extents summed, O the distinct extents (compressed ones at their
// length on disk when on-disk=yes), F the bytes deleting the whole tree frees
// (at least F when exact=no), C the compressed extents' uncompressed length, S
// the bytes flagged shared, N the references to shared extents the pass kept
// in memory. "extents: not applicable" on other file systems,
// "extents: not known" when a file changed or could not be mapped. --top N then
// lists the N folders with the most on disk beyond what they use once:
//   extra=BYTES disk=BYTES once=BYTES path=PATH
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <new>
#include <string>
#include <vector>

#include "app/failure_text.h"
#include "platform/elevate.h"
#include "platform/process_limits.h"
#include "platform/space_explain.h"
#include "platform/volumes.h"
#include "text/terminal_text.h"
#include "scan/compare.h"
#include "scan/gufi_export.h"
#include "scan/gufi_index.h"
#include "scan/reclaim.h"
#include "scan/scan_file.h"
#include "scan/scanner.h"
#include "scan/tree.h"
#include "scan/tree_build.h"
#include "scan/extents.h"
#include "scan/type_sums.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: dunmere-scan [--no-preview] [--apparent] [-j N] [--top N] [--types] [--switch]\n"
                 "                    [-o FILE|-] PATH\n"
                 "       dunmere-scan [--apparent] [--top N] [--types] [--max-ratio N] [-o FILE|-] -f FILE|-\n"
                 "       dunmere-scan [--apparent] [--top N] [--types] [--depth N] [-j N] [-o FILE|-] --index INDEX\n"
                 "       dunmere-scan --compare OLD [--apparent] [--top N] [-j N] [-f FILE|- | PATH]\n"
                 "  --types        after the summary, a line per file category and per extension:\n"
                 "                 type=KEY files=N bytes=APPARENT disk=DISK [ext=EXTENSION]\n"
                 "  --max-ratio N  give up on a zstd file whose text grows past N times its size\n"
                 "                 plus 1 GiB (a decompression bomb); default 64, 0: no limit\n"
                 "  --index INDEX  a GUFI index folder; --depth N levels are read (default 1; all, or\n"
                 "                 --full: every database); with -o the whole index is converted,\n"
                 "                 streamed in bounded memory\n"
                 "  --largest N    with --index: the N largest files of the whole index\n"
                 "  --search TEXT  with --index: every name of the whole index that holds TEXT\n"
                 "  --compare OLD  the largest changes since the scan file OLD (path, old, new, change)\n"
                 "  --explain      with PATH: the volume's used space beyond its files (deleted but\n"
                 "                 open, hidden under mount points, reserved, overhead)\n"
                 "  --reclaim      after the summary, what can go: a line per item, then per kind:\n"
                 "                 kind=KEY bytes=APPARENT disk=DISK path=PATH action=trash|command:COMMAND\n"
                 "  --exclude PAT  leave out entries whose name (or trailing path) matches PAT, as du\n"
                 "                 --exclude does (again for more patterns)\n"
                 "  --extents      after the summary, what the files' extents hold: referenced, used once,\n"
                 "                 freed if deleted, compressed, shared (btrfs, XFS)\n");
    return 2;
}

bool parseCount(const char* text, unsigned long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

// Names as a terminal shows them safely (escapes for controls, direction
// overrides and bytes that are no UTF-8).
std::string printable(std::string_view name) { return dunmere::terminalText(name); }

// Sums stop at 2^64 - 1 rather than wrap: a summary whose figure stopped
// there says so, since it is no total.
const char* saturatedMark(std::uint64_t bytes, std::uint64_t disk) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    return bytes == top || disk == top ? " saturated=1" : "";
}

std::string signedBytes(const dunmere::SizeDelta& delta) {
    std::string text(1, delta.negative ? '-' : '+');
    text += std::to_string(delta.bytes);
    return text;
}

void printReclaimable(std::FILE* report, const dunmere::Tree& tree) {
    dunmere::ReclaimPlaces places = dunmere::reclaimPlacesFromEnvironment();
    places.readOnly = dunmere::onReadOnlyFileSystem(tree.root.native());
    const dunmere::ReclaimFindings findings = dunmere::findReclaimable(tree, places);
    for (const dunmere::ReclaimItem& item : dunmere::reclaimItemsBelow(tree, findings, 0)) {
        const dunmere::ReclaimRule& rule = dunmere::reclaimRule(item.rule);
        const std::string action = *rule.command ? std::string("command:") + rule.command : std::string("trash");
        std::fprintf(report, "kind=%s bytes=%llu disk=%llu path=%s action=%s\n",
                     dunmere::reclaimKindInfo(rule.kind).key,
                     static_cast<unsigned long long>(dunmere::apparentSize(tree, item.node)),
                     static_cast<unsigned long long>(dunmere::diskSize(tree, item.node)),
                     printable(dunmere::nodePath(tree, item.node).native()).c_str(), action.c_str());
    }
    const dunmere::ReclaimSums sums = dunmere::reclaimSums(tree, findings, 0);
    std::uint64_t items = 0;
    for (std::size_t k = 0; k < dunmere::ReclaimKindCount; ++k) {
        if (sums.items[k] == 0) continue;
        items += sums.items[k];
        std::fprintf(report, "sum kind=%s items=%u bytes=%llu disk=%llu\n",
                     dunmere::reclaimKindInfo(static_cast<dunmere::ReclaimKind>(k)).key, sums.items[k],
                     static_cast<unsigned long long>(sums.apparent[k]), static_cast<unsigned long long>(sums.disk[k]));
    }
    std::fprintf(report, "total items=%llu bytes=%llu disk=%llu\n", static_cast<unsigned long long>(items),
                 static_cast<unsigned long long>(sums.total(dunmere::SizeMode::Apparent)),
                 static_cast<unsigned long long>(sums.total(dunmere::SizeMode::Disk)));
}

// A failure as a line of standard error: in English, naming `what` when the
// failure itself names nothing (a scan file read from standard input).
std::string failureLine(dunmere::Failure failure, const char* what) {
    if (failure.path.empty() && what) failure.path = what;
    failure.path = printable(failure.path);
    return dunmere::failureText(failure, 1);
}

// The comparison of `tree` with the scan file `oldFile`; false with a message
// on standard error when it cannot be made.
bool printComparison(std::FILE* report, const dunmere::Tree& tree, const char* oldFile, unsigned long long top,
                     bool topGiven) {
    const dunmere::SizeMode mode = tree.sizeMode;
    dunmere::ScanFileResult old = dunmere::readScanFile(oldFile, mode);
    if (!old.ok) {
        std::fprintf(stderr, "%s\n", failureLine(old.error, oldFile).c_str());
        return false;
    }
    const dunmere::Tree& baseline = old.tree;
    const auto start = std::chrono::steady_clock::now();
    const dunmere::TreeComparison cmp = dunmere::compareTrees(tree, baseline);
    if (!cmp.part.found()) {
        std::fprintf(stderr, "%s: no folder in common with %s\n", oldFile, printable(tree.root.native()).c_str());
        return false;
    }
    const dunmere::ChangeList list = dunmere::largestChanges(cmp, tree, baseline, mode, dunmere::ChangeDirection::Either,
                                                             topGiven ? top : 20);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const dunmere::NodeChange whole = dunmere::nodeChange(cmp, tree, baseline, cmp.part.current);
    std::fprintf(report,
                 "compare old=%llu new=%llu change=%s matched=%llu changed=%llu new=%llu removed=%llu seconds=%.3f\n",
                 static_cast<unsigned long long>(whole.oldBytes(mode)),
                 static_cast<unsigned long long>(whole.newBytes(mode)),
                 signedBytes(dunmere::sizeDelta(whole.oldBytes(mode), whole.newBytes(mode))).c_str(),
                 static_cast<unsigned long long>(cmp.matchedEntries),
                 static_cast<unsigned long long>(cmp.changedEntries), static_cast<unsigned long long>(cmp.newEntries),
                 static_cast<unsigned long long>(cmp.removedEntries), seconds);
    for (const dunmere::ChangeRow& row : list.rows) {
        const std::string path = row.current != dunmere::NoNode ? dunmere::nodePath(tree, row.current).native()
                                                                : dunmere::nodePath(baseline, row.baseline).native();
        const std::string before = row.baseline == dunmere::NoNode ? "-" : std::to_string(row.oldBytes(mode));
        const std::string after = row.current == dunmere::NoNode ? "-" : std::to_string(row.newBytes(mode));
        std::fprintf(report, "change=%s old=%s new=%s path=%s\n", signedBytes(row.delta(mode)).c_str(),
                     before.c_str(), after.c_str(), printable(path).c_str());
    }
    return true;
}

// The whole index to a scan file, streamed: never more in memory than the
// folders on the path being written.
int convertIndex(const char* index, const char* output) {
    dunmere::raiseDescriptorLimit();  // a folder descriptor is held per level of the index
    const auto start = std::chrono::steady_clock::now();
    dunmere::ScanProgress progress;
    progress.reset();
    dunmere::IndexExportOptions options;
    options.onError = [index](const dunmere::IndexFolderError& e) {
        std::fprintf(stderr, "%s: %s: %s\n", index, printable(e.path).c_str(), dunmere::indexReasonName(e.fault.reason));
    };
    const bool toStdout = std::strcmp(output, "-") == 0;
    const dunmere::IndexExport result =
        toStdout ? dunmere::writeIndexScanFd(index, STDOUT_FILENO, false, options, &progress)
                 : dunmere::writeIndexScanFile(index, output, options, &progress);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", failureLine(result.error, toStdout ? index : output).c_str());
        return 1;
    }
    if (result.linkedNames > 0)
        std::fprintf(stderr, "%s: every name of a hard-linked file counted in full in these totals; readers of the file count each file once\n",
                     index);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(toStdout ? stderr : stdout,
                 "files=%llu folders=%llu bytes=%llu disk=%llu hardlinks=%llu errors=%llu skipped=0 mounts=0 "
                 "nodes=%llu seconds=%.3f%s\n",
                 static_cast<unsigned long long>(result.files), static_cast<unsigned long long>(result.folders),
                 static_cast<unsigned long long>(result.apparent), static_cast<unsigned long long>(result.disk),
                 static_cast<unsigned long long>(result.linkedNames),
                 static_cast<unsigned long long>(result.markedFolders),
                 static_cast<unsigned long long>(result.folders + result.files), seconds,
                 saturatedMark(result.apparent, result.disk));
    return 0;
}

// ---- Whole-index queries ----------------------------------------------------
//
// --index INDEX --largest N prints the N largest regular files of the whole
// index, largest first in the measure shown; --search TEXT every file, link
// and folder whose name holds TEXT (the window's matching rules). One line
// each, largest first (then in path order), the path as the source had it
// below the index folder and always last:
//   bytes=APPARENT disk=DISK path=PATH
// then the summary line of the query:
//   hits=N databases=N errors=N seconds=S
// Damaged folders go to standard error as in a load. --depth all (or --full)
// reads every database of the index for the summary line; at a lower depth
// the summary line ends with unread=N, the folders whose databases were not
// read (their figures are the index's totals, and their damage unseen).

struct IndexQueryArgs {
    bool largest = false;
    unsigned long long count = 0;
    const char* search = nullptr;
    bool full = false;
};

// Takes the options above out of argv (the rest is parsed as before); false
// for one given wrongly.
bool takeIndexQueryArgs(int& argc, char** argv, IndexQueryArgs& q) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--largest") == 0) {
            if (++i >= argc || q.largest || q.search || !parseCount(argv[i], q.count) || q.count == 0) return false;
            q.largest = true;
        } else if (std::strcmp(arg, "--search") == 0) {
            if (++i >= argc || q.largest || q.search) return false;
            q.search = argv[i];
        } else if (std::strcmp(arg, "--full") == 0 ||
                   (std::strcmp(arg, "--depth") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "all") == 0)) {
            if (arg[2] == 'd') ++i;
            q.full = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return true;
}

int queryIndex(const char* index, const IndexQueryArgs& q, dunmere::SizeMode mode, unsigned threads) {
    dunmere::raiseDescriptorLimit();  // a folder descriptor is held per level of the index
    const auto start = std::chrono::steady_clock::now();
    dunmere::IndexQueryOptions options;
    options.by = mode;
    options.threads = threads;
    options.limit = q.largest ? static_cast<std::size_t>(q.count) : std::numeric_limits<std::size_t>::max();
    dunmere::ScanProgress progress;
    progress.reset();
    dunmere::IndexQueryResult result = q.largest ? dunmere::largestInIndex(index, "", options, &progress)
                                                       : dunmere::searchIndex(index, "", q.search, options, &progress);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", failureLine(result.error, index).c_str());
        return 1;
    }
    for (const dunmere::IndexFolderError& e : result.folderErrors)
        std::fprintf(stderr, "%s: %s: %s\n", index, printable(e.path).c_str(), dunmere::indexReasonName(e.fault.reason));
    if (q.search) {
        const bool disk = mode == dunmere::SizeMode::Disk;
        std::stable_sort(result.hits.begin(), result.hits.end(), [disk](const dunmere::IndexHit& a, const dunmere::IndexHit& b) {
            return (disk ? a.disk : a.apparent) > (disk ? b.disk : b.apparent);
        });
    }
    for (const dunmere::IndexHit& hit : result.hits)
        std::printf("bytes=%llu disk=%llu path=%s%s\n", static_cast<unsigned long long>(hit.apparent),
                    static_cast<unsigned long long>(hit.disk), printable(hit.path).c_str(), hit.isDir ? "/" : "");
    std::set<std::string> marked;
    for (const dunmere::IndexFolderError& e : result.folderErrors) marked.insert(e.folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("hits=%llu databases=%llu errors=%llu seconds=%.3f\n", static_cast<unsigned long long>(result.hits.size()),
                static_cast<unsigned long long>(result.databases), static_cast<unsigned long long>(marked.size()),
                seconds);
    return 0;
}

// The used space of the scanned volume beyond its files, and who holds
// deleted files open.
void printExplanation(std::FILE* report, const dunmere::Tree& tree, const std::vector<dunmere::VolumeInfo>& volumes) {
    std::error_code ec;
    const bool covers = !tree.volume.root.empty() &&
                        std::filesystem::equivalent(tree.root, std::filesystem::path(tree.volume.root), ec);
    const dunmere::SpaceExplanation e =
        dunmere::explainVolume(tree.volume, volumes, dunmere::diskSize(tree, 0), covers);
    std::fputs(dunmere::explainLines(e).c_str(), report);
    if (e.othersMayHold)
        std::fprintf(stderr, "%s: only your own processes could be looked into; others may hold deleted files\n",
                     printable(tree.root.native()).c_str());
    if (e.hiddenNeedsAdmin)
        std::fprintf(stderr, "%s: what lies under mount points needs administrator rights\n",
                     printable(tree.root.native()).c_str());
}

std::string fullPath(const dunmere::Tree& tree, dunmere::NodeId id) {
    return printable(dunmere::nodePath(tree, id).native());
}

// The figures and how long the pass took; for a scan file, those it carried.
struct ExtentRun {
    bool applies = false;
    dunmere::ExtentFigures figures;
    double seconds = 0.0;
};

ExtentRun runExtents(const dunmere::Tree& tree) {
    ExtentRun run;
    run.applies = dunmere::extentsApply(tree);
    if (!run.applies) return run;
    dunmere::ExtentProgress progress;
    const auto start = std::chrono::steady_clock::now();
    run.figures = dunmere::readExtentFigures(tree, progress);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

int printExtents(std::FILE* report, const dunmere::Tree& tree, const ExtentRun& run, unsigned long long top) {
    const dunmere::ExtentFigures& figures = run.figures;
    if (!run.applies) {
        std::fprintf(report, "extents: not applicable\n");
        return 0;
    }
    if (!figures.known(0)) {
        std::fprintf(report, "extents: not known (%llu files changed or could not be mapped)\n",
                     static_cast<unsigned long long>(figures.unknownFiles));
        return 1;
    }
    std::fprintf(report,
                 "extents: referenced=%llu once=%llu freed=%llu compressed=%llu shared=%llu exact=%s on-disk=%s "
                 "refs=%llu seconds=%.3f\n",
                 static_cast<unsigned long long>(figures.referenced[0]), static_cast<unsigned long long>(figures.once[0]),
                 static_cast<unsigned long long>(figures.freed[0]),
                 static_cast<unsigned long long>(figures.compressed[0]),
                 static_cast<unsigned long long>(figures.shared[0]), figures.freedExact ? "yes" : "no",
                 figures.compressedOnDisk ? "yes" : "no", static_cast<unsigned long long>(figures.sharedReferences),
                 run.seconds);
    std::vector<std::pair<std::uint64_t, dunmere::NodeId>> extra;
    for (std::size_t id = 0; id < nodeCount(tree); ++id) {
        const auto node = static_cast<dunmere::NodeId>(id);
        const std::uint64_t disk = dunmere::diskSize(tree, node);
        if (isFolder(tree, node) && figures.known(node) && disk > figures.once[id])
            extra.emplace_back(disk - figures.once[id], node);
    }
    const std::size_t shown = std::min<std::size_t>(extra.size(), top);
    std::partial_sort(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(shown), extra.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    for (std::size_t i = 0; i < shown; ++i)
        std::fprintf(report, "extra=%llu disk=%llu once=%llu path=%s\n", static_cast<unsigned long long>(extra[i].first),
                     static_cast<unsigned long long>(dunmere::diskSize(tree, extra[i].second)),
                     static_cast<unsigned long long>(figures.once[extra[i].second]),
                     fullPath(tree, extra[i].second).c_str());
    return 0;
}

int run(int argc, char** argv) {
    IndexQueryArgs indexQuery;
    if (!takeIndexQueryArgs(argc, argv, indexQuery)) return usage();
    std::string unread;  // " unread=N" on an index's summary line
    bool preview = true;
    bool explain = false;
    bool apparent = false;
    bool measureSwitch = false;
    bool types = false;
    bool reclaim = false;
    std::vector<std::string> exclude;
    bool extents = false;
    unsigned long long top = 0;
    unsigned long long threads = 0;
    const char* path = nullptr;
    const char* input = nullptr;
    const char* index = nullptr;
    const char* output = nullptr;
    const char* compareWith = nullptr;
    bool topGiven = false;
    unsigned long long depth = 0;  // 0: one level, or the whole index with -o
    dunmere::ScanFileReadOptions readOptions;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded) {
            if (path) return usage();
            path = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "--no-preview") == 0) {
            preview = false;
        } else if (std::strcmp(arg, "--apparent") == 0) {
            apparent = true;
        } else if (std::strcmp(arg, "--switch") == 0) {
            // Also times the switch to the other measure and back, as the interface does it.
            measureSwitch = true;
        } else if (std::strcmp(arg, "--types") == 0) {
            types = true;
        } else if (std::strcmp(arg, "--explain") == 0) {
            explain = true;
        } else if (std::strcmp(arg, "--reclaim") == 0) {
            reclaim = true;
        } else if (std::strcmp(arg, "--exclude") == 0) {
            if (++i >= argc) return usage();
            exclude.emplace_back(argv[i]);
        } else if (std::strcmp(arg, "--extents") == 0) {
            extents = true;
        } else if (std::strcmp(arg, "-j") == 0) {
            // Threads of the walk (default: the online processors, at most 8).
            if (++i >= argc || !parseCount(argv[i], threads) || threads == 0 || threads > 64) return usage();
        } else if (std::strcmp(arg, "--top") == 0) {
            if (++i >= argc || !parseCount(argv[i], top)) return usage();
            topGiven = true;
        } else if (std::strcmp(arg, "--compare") == 0) {
            if (++i >= argc || compareWith) return usage();
            compareWith = argv[i];
        } else if (std::strcmp(arg, "--max-ratio") == 0) {
            unsigned long long ratio = 0;
            if (++i >= argc || !parseCount(argv[i], ratio)) return usage();
            readOptions.maxRatio = ratio;
        } else if (std::strcmp(arg, "-o") == 0) {
            if (++i >= argc || output) return usage();
            output = argv[i];
        } else if (std::strcmp(arg, "-f") == 0) {
            if (++i >= argc || input || index) return usage();
            input = argv[i];
        } else if (std::strcmp(arg, "--index") == 0) {
            if (++i >= argc || input || index) return usage();
            index = argv[i];
        } else if (std::strcmp(arg, "--depth") == 0) {
            if (++i >= argc || !parseCount(argv[i], depth) || depth > 1000000) return usage();
        } else if (!path && arg[0] != '-') {
            path = arg;
        } else {
            return usage();
        }
    }
    if (int(path != nullptr) + int(input != nullptr) + int(index != nullptr) != 1) return usage();
    if (compareWith && index) return usage();
    if (explain && !path) return usage();
    // Started through pkexec, the tool runs as root for a user who is not:
    // it reads the one folder named and writes its scan file to standard
    // output, nothing else (the walk follows no link and stays on the
    // folder's file system).
    if (std::getenv("PKEXEC_UID")) {
        if (!path || input || index || compareWith || explain || reclaim || !exclude.empty() || extents ||
            types || measureSwitch || top || !output || std::strcmp(output, "-") != 0) {
            std::fputs("dunmere-scan: with administrator rights only -o - FOLDER is allowed\n", stderr);
            return 2;
        }
        const std::string problem = dunmere::elevatedPathProblem(path);
        if (!problem.empty()) {
            std::fprintf(stderr, "dunmere-scan: %s: %s\n", printable(path).c_str(), problem.c_str());
            return 2;
        }
    }
    if (!exclude.empty() && !path) return usage();  // only a walk leaves entries out
    if (index && output && (depth || top || types || measureSwitch || reclaim)) return usage();
    if (extents && (index || compareWith)) return usage();
    const dunmere::SizeMode mode = apparent ? dunmere::SizeMode::Apparent : dunmere::SizeMode::Disk;
    if ((indexQuery.largest || indexQuery.search) && (!index || output || depth || indexQuery.full || types || top))
        return usage();
    if (indexQuery.full && (!index || depth || output)) return usage();
    if (index && (indexQuery.largest || indexQuery.search))
        return queryIndex(index, indexQuery, mode, threads ? static_cast<unsigned>(threads) : 4);
    if (indexQuery.full) depth = 1000000;
    if (index && output) return convertIndex(index, output);

    dunmere::Tree tree;
    std::vector<dunmere::VolumeInfo> volumes;
    dunmere::ScanFileExtras extras;
    dunmere::ExtentFigures extentFigures;  // those a scan file carried
    std::uint64_t folders = 0;
    std::int64_t timestamp = -1;
    if (index) {
        dunmere::ScanProgress progress;
        progress.reset();
        dunmere::IndexLoadOptions options;
        // A summary needs only the top level, whose sub-folders carry their totals.
        options.depth = static_cast<unsigned>(depth ? depth : 1);
        options.threads = threads ? static_cast<unsigned>(threads) : 4;
        options.mode = mode;
        dunmere::IndexLoad load = dunmere::loadIndexSubtree(index, "", options, &progress);
        if (!load.ok) {
            std::fprintf(stderr, "%s\n", failureLine(load.error, index).c_str());
            return 1;
        }
        for (const dunmere::IndexFolderError& e : load.folderErrors)
            std::fprintf(stderr, "%s: %s: %s\n", index, printable(e.path).c_str(), dunmere::indexReasonName(e.fault.reason));
        if (!load.treeSummaries)
            std::fprintf(stderr,
                         "%s: the index has no tree summaries; totals were summed from every folder below "
                         "(GUFI's gufi_treesummary_all builds them)\n",
                         index);
        if (load.unloadedFolders > 0)
            std::fprintf(stderr, "%s: hard links counted once per name in index totals\n", index);
        tree = std::move(load.tree);
        folders = load.totals.folders;
        if (load.unreadFolders > 0) unread = " unread=" + std::to_string(load.unreadFolders);
    } else if (input) {
        dunmere::ScanFileResult result = std::strcmp(input, "-") == 0
                                             ? dunmere::readScanFd(STDIN_FILENO, mode, nullptr, readOptions)
                                             : dunmere::readScanFile(input, mode, nullptr, readOptions);
        if (!result.ok) {
            std::fprintf(stderr, "%s\n", failureLine(result.error, input).c_str());
            return 1;
        }
        if (!result.hasDiskSizes)
            std::fprintf(stderr, "%s: the file gives no sizes on disk; only the apparent sizes are known\n", input);
        tree = std::move(result.tree);
        extras = std::move(result.extras);
        extentFigures = std::move(result.extents);
        folders = result.folders;
        if (result.timestamp > 0) timestamp = result.timestamp;  // a conversion keeps the time of the scan
    } else {
        dunmere::raiseDescriptorLimit();  // as the program does at start-up
        dunmere::ScanProgress progress;
        progress.reset();
        progress.livePreview.store(preview);
        volumes = dunmere::listVolumes();
        dunmere::ScanOptions options;
        options.measure = mode;
        options.volumes = &volumes;
        options.workers = static_cast<unsigned>(threads);
        options.exclude = exclude;
        tree = dunmere::scan(path, progress, options);
        if (tree.error) {
            std::fprintf(stderr, "%s\n", failureLine(tree.error, nullptr).c_str());
            return 1;
        }
        if (tree.warning) std::fprintf(stderr, "%s\n", failureLine(tree.warning, nullptr).c_str());
        folders = progress.folders.load();
        if (output) extras = dunmere::statLinkNames(tree);
    }

    // Before the file is written, which keeps the figures.
    ExtentRun extentRun;
    if (extents && path) extentRun = runExtents(tree);
    if (extents && input) extentRun.applies = extentRun.figures.ran = extentFigures.ran;
    if (extents && input) extentRun.figures = std::move(extentFigures);

    const bool toStdout = output && std::strcmp(output, "-") == 0;
    if (output) {
        dunmere::Failure error;
        dunmere::ScanFileWriteOptions options;
        options.timestamp = timestamp;
        options.extras = &extras;
        options.extents = &extentRun.figures;
        const bool ok = toStdout ? dunmere::writeScanFd(tree, STDOUT_FILENO, false, error, options)
                                 : dunmere::writeScanFile(tree, output, error, options);
        if (!ok) {
            std::fprintf(stderr, "%s\n", failureLine(error, output).c_str());
            return 1;
        }
    }

    std::FILE* report = toStdout ? stderr : stdout;
    const std::uint64_t files = (nodeCount(tree) == 0) ? 0 : nodeFiles(tree, 0);
    const std::uint64_t bytes = dunmere::apparentSize(tree, 0);
    const std::uint64_t disk = dunmere::diskSize(tree, 0);
    std::fprintf(report,
                 "files=%llu folders=%llu bytes=%llu disk=%llu hardlinks=%llu errors=%llu skipped=%llu mounts=%llu "
                 "nodes=%llu seconds=%.3f%s%s\n",
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(folders),
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(disk),
                 static_cast<unsigned long long>(tree.hardLinks), static_cast<unsigned long long>(tree.errors),
                 static_cast<unsigned long long>(tree.skipped),
                 static_cast<unsigned long long>(tree.separateMounts),
                 static_cast<unsigned long long>(nodeCount(tree)), tree.seconds, unread.c_str(),
                 saturatedMark(bytes, disk));
    if (types && nodeCount(tree) > 0) {
        for (const dunmere::CategoryRows& group : dunmere::fileTypeTable(tree, 0, tree.sizeMode)) {
            const char* key = dunmere::fileCategoryInfo(group.category).key;
            std::fprintf(report, "type=%s files=%llu bytes=%llu disk=%llu\n", key,
                         static_cast<unsigned long long>(group.files), static_cast<unsigned long long>(group.apparent),
                         static_cast<unsigned long long>(group.disk));
            for (const dunmere::ExtensionRow& row : group.extensions)
                std::fprintf(report, "type=%s files=%llu bytes=%llu disk=%llu ext=%s\n", key,
                             static_cast<unsigned long long>(row.files),
                             static_cast<unsigned long long>(row.apparent),
                             static_cast<unsigned long long>(row.disk), printable(row.extension).c_str());
        }
    }
    if (explain) printExplanation(report, tree, volumes);
    if (!exclude.empty()) std::fprintf(report, "excluded=%llu\n", static_cast<unsigned long long>(tree.excluded));
    if (reclaim && nodeCount(tree) > 0) printReclaimable(report, tree);
    if (measureSwitch) {
        const dunmere::SizeMode shown = tree.sizeMode;
        const dunmere::SizeMode other =
            shown == dunmere::SizeMode::Disk ? dunmere::SizeMode::Apparent : dunmere::SizeMode::Disk;
        const auto start = std::chrono::steady_clock::now();
        dunmere::setSizeMode(tree, other);
        const auto switched = std::chrono::steady_clock::now();
        dunmere::setSizeMode(tree, shown);
        const auto back = std::chrono::steady_clock::now();
        std::fprintf(report, "switch=%.3f back=%.3f\n", std::chrono::duration<double>(switched - start).count(),
                     std::chrono::duration<double>(back - switched).count());
    }
    if (compareWith) return printComparison(report, tree, compareWith, top, topGiven) ? 0 : 1;
    if (extents) return printExtents(report, tree, extentRun, top);
    if (top > 0 && !(nodeCount(tree) == 0)) {
        // Children are already in the order of the measure shown, largest first.
        const auto& children = nodeChildren(tree, 0);
        for (std::size_t i = 0; i < children.size() && i < top; ++i) {
            const dunmere::NodeView node(tree, children[i]);
            std::fprintf(report, "%llu\t%s%s\n", static_cast<unsigned long long>(node.size()),
                         printable(node.name()).c_str(), node.isDir() ? "/" : "");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file too large for ulimit -f fails its write with a message, as a
    // full disk does, instead of killing the tool.
    dunmere::ignoreFileSizeSignal();
    // A file or a tree too large for the memory there is (or for a limit such
    // as ulimit -v) ends the run with a message, not an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("dunmere-scan: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dunmere-scan: %s\n", e.what());
    }
    return 1;
}
