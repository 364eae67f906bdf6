#pragma once
// The one background job of the window: a walk of a folder, a walk of one
// folder to put back into the tree on display, the reading of a scan file,
// the switch of the tree on display to the other measure, or its saving.
// It runs on a worker thread; the interface thread reads its progress record
// while it runs and takes its one result when it is done.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/space_explain.h"
#include "scan/gufi_index.h"
#include "scan/scan_file.h"
#include "scan/scanner.h"
#include "scan/splice.h"
#include "scan/tree.h"
#include "scan/type_sums.h"

namespace dunmere {

// Where a tree came from: this machine's file system, or a scan file read
// back, which describes some other moment (or machine) and is never acted on.
struct TreeSource {
    bool fromFile = false;
    std::filesystem::path file;
    std::int64_t timestamp = 0;    // the file's, Unix seconds; 0: unknown
    bool hasDiskSizes = true;      // false: only the apparent measure means anything
    ScanFileExtras extras;         // device and inode numbers the file gave
    // A GUFI index (fromFile is set too: nothing it names is acted on). Its
    // folders below the loaded levels are loaded when they are opened.
    std::filesystem::path index;
    bool indexTreeSummaries = true;  // false: totals were summed from every folder below
    // The index's folders with errors and why, sorted by sortIndexErrors
    // (app/index_reasons.h). In a LoadIndexFolder result: the loaded folder's.
    std::vector<IndexFolderError> indexErrors;
    // The source roots the index records that are folders of this machine
    // (liveSourceRoot): the index folder below the one opened, and the live folder.
    std::vector<std::pair<std::string, std::filesystem::path>> indexLiveRoots;
};

enum class JobKind { Scan, Rescan, ReadFile, ReadIndex, LoadIndexFolder, SwitchMeasure, SaveScan };

// Jobs that read the tree on display and leave it on display: the map keeps
// drawing it, and nothing changes or frees it until they end.
inline bool readsShownTree(JobKind kind) {
    return kind == JobKind::Rescan || kind == JobKind::LoadIndexFolder || kind == JobKind::SwitchMeasure ||
           kind == JobKind::SaveScan;
}
// Jobs that end early when asked to stop (the others are short and finish).
inline bool stoppable(JobKind kind) { return kind != JobKind::SwitchMeasure && kind != JobKind::SaveScan; }

// What a job leaves for the interface thread. Exactly one of `tree` and
// `splice` is set when there is something to show.
struct JobResult {
    JobKind kind = JobKind::Scan;
    // Scan, ReadFile: the tree to show (Tree::error set: a failed walk);
    // SwitchMeasure: the tree on display in the other measure, for a tree
    // that could only be switched as a copy (see switchOrder).
    std::unique_ptr<Tree> tree;
    // SwitchMeasure: the sibling order of the tree on display in the measure
    // asked for (siblingOrderFor), to be switched in place by the interface
    // thread (switchSizeMode); the tree is never copied for it.
    std::optional<std::vector<NodeId>> switchOrder;
    SizeMode switchTo = SizeMode::Disk;
    TreeSource source;                    // ReadFile: where `tree` came from
    std::unique_ptr<SplicedTree> splice;  // Rescan: the tree on display with the folder put back
    // The file-category sums of `tree` or of the splice's tree, made on the
    // worker so that the interface thread never walks the tree for them.
    std::unique_ptr<TypeSums> types;
    // A finished walk of a live folder, copied on the worker for the history
    // (App::startJob asks for it when history is kept): the copy is written
    // on a thread of its own while the window goes on with the tree.
    std::unique_ptr<Tree> historyCopy;
    // Scan: where the volume's used space goes beyond the files, made on the
    // worker because reading every process's descriptors and what lies
    // under mount points takes a while. Null for anything but a live walk.
    std::shared_ptr<const SpaceExplanation> space;
    Failure failure;                      // why nothing is shown; None when there is no reason
    // Said beside what is shown: the folder that changed, when a folder above
    // it was walked instead; an index's first damaged folder.
    Failure note;
    bool stopped = false;                 // the user asked the job to stop
};

// The failure of a job that threw `e`, about `path` (a file read or written;
// empty for a walk): "std::bad_alloc" tells a user nothing, so it is
// FailureKind::OutOfMemory, and any other exception a ScanError with its text.
Failure exceptionFailure(const std::exception& e, std::string path);

// Owns the worker thread and its progress record. The rule that keeps the
// two threads apart: while running(), the interface thread neither frees nor
// changes anything the work reads (the tree on display for a rescan, the
// volume list), and the work touches nothing but what it was given, the
// progress record and its result.
class BackgroundJob {
public:
    using Work = std::function<JobResult(ScanProgress&)>;

    BackgroundJob() = default;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    // Asks a running job to stop and waits for it: the walk and the reader
    // look at the stop request often, so this waits for one system call or
    // one chunk of a file, never for the rest of the work.
    ~BackgroundJob();

    // Resets the progress record and runs `work` on a new thread. An
    // exception from it becomes the result's failure, with `what` (a path)
    // in front for a file. False when a job runs already. When no thread can
    // be made, the job ends at once with nothing to show.
    bool start(JobKind kind, std::string what, Work work);
    bool running() const { return running_; }
    JobKind kind() const { return kind_; }
    void requestStop() { progress_.stopRequested.store(true); }
    bool stopRequested() const { return progress_.stopRequested.load(); }

    ScanProgress& progress() { return progress_; }
    const ScanProgress& progress() const { return progress_; }

    // The result, once the work has returned: the thread is joined and the
    // job is over. Nothing while it runs, or when no job ran.
    std::optional<JobResult> takeFinished();
    // Waits for the work to return (tests; the window never blocks on it).
    void waitUntilFinished();

private:
    ScanProgress progress_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    JobResult result_;  // written by the worker before `finished_`, read after
    bool running_ = false;
    JobKind kind_ = JobKind::Scan;
};

// Sets `result.types` for the tree the result shows (nothing when it shows
// none, or when there is no memory for them). A switched tree keeps the sums
// it had: they hold both measures.
void addTypeSums(JobResult& result);

// The kinds of work. Each reads only its arguments.
JobResult scanWork(const std::filesystem::path& path, const ScanOptions& options, ScanProgress& progress);
// Walks the folder `id` of `old` again and puts it back into a copy of
// `old`. A folder that changed since the scan (a link now, removed) is walked
// from its nearest folder above that still stands, and `note` says so.
JobResult rescanWork(const Tree& old, NodeId id, const ScanOptions& options, ScanProgress& progress);
// `measure`: the measure to show; a file without sizes on disk is shown in
// the apparent one whatever is asked. The tree comes sorted for it.
JobResult readFileWork(const std::filesystem::path& file, ScanProgress& progress,
                       SizeMode measure = SizeMode::Disk);
// The top levels of a GUFI index, `depth` of them.
JobResult readIndexWork(const std::filesystem::path& index, unsigned depth, ScanProgress& progress);
// The unloaded folder `id` of `old`, a tree of `index`, loaded `depth` levels
// deep and put in place (the result's splice; `note` names damaged folders).
// Past `budget` bytes the folders shown least recently by `recency` go back
// to unloaded nodes in the same splice (fitIndexBudget).
JobResult loadIndexFolderWork(const Tree& old, const std::filesystem::path& index, NodeId id, unsigned depth,
                              ScanProgress& progress, const IndexRecency& recency = {},
                              std::uint64_t budget = DefaultIndexBudget);

// A copy of `shown` in the measure `mode`: every folder sorted again. The
// copy is what the worker sorts, so the map can keep drawing `shown`.
JobResult switchMeasureWork(const Tree& shown, SizeMode mode);
// Writes `tree` to `file` (see writeScanFile); `failure` names the file.
// With `statLinks`, the inode numbers of linked files, which the tree does
// not keep, are asked from the file system first (a live scan's files).
JobResult saveScanWork(const Tree& tree, const std::filesystem::path& file, const ScanFileWriteOptions& options,
                       bool statLinks);

}  // namespace dunmere
