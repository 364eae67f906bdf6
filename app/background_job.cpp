// The window's background job and its kinds of work.
#include "app/background_job.h"

#include "app/index_reasons.h"
#include "scan/gufi_index.h"
#include "scan/tree_build.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace dunmere {

// A std::bad_alloc is told apart by dynamic_cast on the caught reference; every other exception
// keeps its what() text through failureWith, and `path` is moved in either way.
Failure exceptionFailure(const std::exception& e, std::string path) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return Failure(FailureKind::OutOfMemory, std::move(path));
    return failureWith(FailureKind::ScanError, std::move(path), e.what());
}

void addTypeSums(JobResult& result) {
    // A whole tree is preferred; otherwise the splice's tree is summed. A result with neither, or
    // with an empty tree, gets no sums.
    const Tree* shown = result.tree ? result.tree.get() : result.splice ? &result.splice->tree : nullptr;
    if (!shown || nodeCount(*shown) == 0) return;
    try {
        result.types = std::make_unique<TypeSums>(*shown);
    } catch (const std::bad_alloc&) {
        // Only std::bad_alloc is caught here; `types` is left null rather than half built.
        result.types.reset();  // the map is then coloured by folder only
    }
}

// The stop request comes before the join so that a running walk ends early instead of being waited
// out; any result it leaves is dropped unread.
BackgroundJob::~BackgroundJob() {
    progress_.stopRequested.store(true);
    if (worker_.joinable()) worker_.join();
}

bool BackgroundJob::start(JobKind kind, std::string what, Work work) {
    if (running_) return false;
    // Assigning a new thread over a joinable std::thread calls std::terminate, so an earlier
    // worker is joined first.
    if (worker_.joinable()) worker_.join();
    // Everything is reset before the thread exists: the worker starts from a clean progress
    // record, and `finished_` cannot still read true from the last job.
    progress_.reset();
    finished_.store(false);
    result_ = JobResult{};
    kind_ = kind;
    // Set before the thread starts, so a second start() is refused even if this one's thread
    // fails.
    running_ = true;
    try {
        // The lambda captures `this` and writes `result_`; the destructor's join keeps the object
        // alive until it returns.
        worker_ = std::thread([this, kind, what = std::move(what), work = std::move(work)]() {
            JobResult result;
            try {
                result = work(progress_);
            } catch (const std::exception& e) {
                result = JobResult{};
                try {
                    // Only the file jobs, ReadFile and SaveScan, put `what` in the failure; walks
                    // and the other kinds get an empty path.
                    result.failure = exceptionFailure(
                        e, kind == JobKind::ReadFile || kind == JobKind::SaveScan ? what : std::string());
                } catch (...) {
                    // No memory left even for the path: the kind alone.
                    result.failure = Failure(dynamic_cast<const std::bad_alloc*>(&e) ? FailureKind::OutOfMemory
                                                                                      : FailureKind::JobFailed);
                }
            } catch (...) {
                // A non-standard exception leaves `failure` at its default, so the result shows
                // nothing and gives no reason.
                result = JobResult{};  // not a standard exception: no text to show
            }
            result.kind = kind;
            // Only stoppable kinds are marked stopped: a stop asked during a SaveScan does not
            // mark it, since the save runs to its end.
            result.stopped = stoppable(kind) && progress_.stopRequested.load();
            // A switch keeps the sums it had, so none are made for it.
            if (kind != JobKind::SwitchMeasure) addTypeSums(result);
            result_ = std::move(result);
            // The release store pairs with the acquire load in takeFinished, so `result_`, written
            // just before, is fully seen there.
            finished_.store(true, std::memory_order_release);  // last act: the result may be taken
        });
    } catch (const std::system_error&) {
        // No thread could be started: the job ends at once with nothing to show.
        result_.kind = kind;
        // `result_` keeps its default failure and no tree; `running_` stays true until
        // takeFinished hands this empty result over.
        finished_.store(true);
    }
    // True even when no thread started: the job still counts as started and ends through
    // takeFinished.
    return true;
}

std::optional<JobResult> BackgroundJob::takeFinished() {
    // The `running_` check stops a second take of the same result, and it also stops a take when
    // no job ran.
    if (!running_ || !finished_.load(std::memory_order_acquire)) return std::nullopt;
    // `finished_` is stored last in the worker, so this join waits only for the lambda to return.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    JobResult result = std::move(result_);
    result_ = JobResult{};
    return result;
}

void BackgroundJob::waitUntilFinished() {
    // `running_` stays true after this; takeFinished must still be called to end the job.
    if (worker_.joinable()) worker_.join();
}

JobResult scanWork(const std::filesystem::path& path, const ScanOptions& options, ScanProgress& progress) {
    JobResult result;
    result.tree = std::make_unique<Tree>(scan(path, progress, options));
    // A failed walk yields its error and no tree.
    if (result.tree->error) {
        result.failure = result.tree->error;
        result.tree.reset();
        return result;
    }
    const Tree& tree = *result.tree;
    // The volume explanation is made only for a live walk with a volume list that ran to its end
    // on a known volume root.
    if (options.volumes && !tree.cancelled && !progress.stopRequested.load() && !tree.volume.root.empty()) {
        std::error_code ec;
        // The error_code overload returns false on error, so an unreadable path counts as not
        // covering the volume.
        const bool covers = std::filesystem::equivalent(tree.root, std::filesystem::path(tree.volume.root), ec);
        auto space = std::make_shared<SpaceExplanation>(
            explainVolume(tree.volume, *options.volumes, diskSize(tree, 0), covers, &progress.stopRequested));
        // A stop during the explanation may leave it partial, so it is dropped.
        if (!progress.stopRequested.load()) result.space = std::move(space);
    }
    return result;
}

JobResult rescanWork(const Tree& old, NodeId id, const ScanOptions& options, ScanProgress& progress) {
    JobResult result;
    Tree fresh = rescan(old.root, nodePath(old, id), progress, options);
    NodeId at = id;
    Failure changed;
    // Climbs one parent at a time while the walk reports FolderChanged: a changed /a/b/c is walked
    // again as /a/b, then /a. It stops below node 0, at NoNode or on a stop request.
    while (fresh.error.is(FailureKind::FolderChanged) && nodeParent(old, at) != 0 &&
           nodeParent(old, at) != NoNode && !progress.stopRequested.load()) {
        // Only the first FolderChanged is kept, so the note names the folder asked for.
        if (!changed) changed = fresh.error;
        at = nodeParent(old, at);
        fresh = rescan(old.root, nodePath(old, at), progress, options);
    }
    if (fresh.error) {
        // The first FolderChanged is preferred over a later error, because it explains why the
        // climb began.
        result.failure = changed ? changed : fresh.error;
        return result;
    }
    // A stopped walk gives an empty result with no failure.
    if (fresh.cancelled || progress.stopRequested.load()) return result;
    auto spliced = std::make_unique<SplicedTree>();
    // When the splice fails, the result has no splice but still carries the note.
    if (spliceSubtree(old, at, std::move(fresh), *spliced)) result.splice = std::move(spliced);
    result.note = changed;
    return result;
}

JobResult readFileWork(const std::filesystem::path& file, ScanProgress& progress, SizeMode measure) {
    JobResult result;
    const auto begin = std::chrono::steady_clock::now();
    // Always read with disk sizes; the measure asked for is applied afterwards by setSizeMode.
    ScanFileResult read = readScanFile(file, SizeMode::Disk, &progress);
    if (!read.ok) {
        // The reader says what and where; the failure names the file.
        result.failure = read.error ? std::move(read.error) : Failure(FailureKind::ScanFileUnreadable);
        result.failure.path = file.native();
        return result;
    }
    result.tree = std::make_unique<Tree>(std::move(read.tree));
    // Sorted here rather than on the interface thread when the tree arrives.
    setSizeMode(*result.tree, read.hasDiskSizes ? measure : SizeMode::Apparent);
    // The time includes the sort done by setSizeMode.
    result.tree->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    result.source.fromFile = true;
    result.source.file = file;
    result.source.timestamp = read.timestamp;
    result.source.hasDiskSizes = read.hasDiskSizes;
    result.source.extras = std::move(read.extras);
    return result;
}

namespace {

// What a load of an index says beside its map: the first damaged folder (the
// errors list names them all), put into words where it is drawn.
Failure indexNote(const IndexLoad& load) {
    // An index load with no damaged folders gives an empty note.
    if (load.folderErrors.empty()) return {};
    const IndexFolderError& e = load.folderErrors.front();
    Failure note(FailureKind::IndexUnreadable, e.path);
    note.index = e.fault;
    return note;
}

}  // namespace

JobResult readIndexWork(const std::filesystem::path& index, unsigned depth, ScanProgress& progress) {
    JobResult result;
    IndexLoadOptions options;
    options.depth = depth;
    // The empty path asks for the index from its top.
    IndexLoad load = loadIndexSubtree(index, "", options, &progress);
    if (!load.ok) {
        // The loader's own error is kept when it has one; otherwise a plain IndexUnreadable is
        // used. In both cases the path becomes the index file.
        result.failure = load.error ? std::move(load.error) : Failure(FailureKind::IndexUnreadable);
        result.failure.path = index.native();
        return result;
    }
    result.tree = std::make_unique<Tree>(std::move(load.tree));
    result.source.fromFile = true;
    result.source.file = index;
    result.source.index = index;
    result.source.indexTreeSummaries = load.treeSummaries;
    result.note = indexNote(load);
    result.source.indexErrors = std::move(load.folderErrors);
    sortIndexErrors(result.source.indexErrors);
    // Only source roots that liveSourceRoot maps to a non-empty live folder are kept.
    for (const IndexSourceRoot& root : indexSourceRoots(index)) {
        std::filesystem::path live = liveSourceRoot(root);
        if (!live.empty()) result.source.indexLiveRoots.emplace_back(root.below, std::move(live));
    }
    return result;
}

JobResult loadIndexFolderWork(const Tree& old, const std::filesystem::path& index, NodeId id, unsigned depth,
                              ScanProgress& progress, const IndexRecency& recency, std::uint64_t budget) {
    JobResult result;
    IndexLoadOptions options;
    options.depth = depth;
    // The loaded part takes the shown tree's measure so that it matches the tree it is spliced
    // into.
    options.mode = old.sizeMode;
    IndexLoad load = loadIndexSubtree(index, indexPathOf(old, id, ""), options, &progress);
    if (!load.ok) {
        result.failure = load.error ? std::move(load.error) : Failure(FailureKind::IndexUnreadable);
        result.failure.path = index.native();
        return result;
    }
    // A cancelled or stopped load gives an empty result with no failure.
    if (load.cancelled || progress.stopRequested.load()) return result;
    auto spliced = std::make_unique<SplicedTree>();
    if (spliceIndexSubtree(old, id, std::move(load.tree), *spliced)) {
        // The folder opened stays, with its ancestors and what the map draws in it.
        fitIndexBudget(index, old, *spliced, spliced->at, recency, budget, options, &progress);
        result.splice = std::move(spliced);
    }
    // The note and folder errors are set even when the splice fails.
    result.note = indexNote(load);
    result.source.indexErrors = std::move(load.folderErrors);
    return result;
}

JobResult switchMeasureWork(const Tree& shown, SizeMode mode) {
    JobResult result;
    result.switchTo = mode;
    std::vector<NodeId> order;
    // hardware_concurrency may return 0, so it is clamped to between 1 and 8 threads. When an
    // in-place order can be made, no copy is made.
    if (siblingOrderFor(shown, mode, order, std::clamp(std::thread::hardware_concurrency(), 1u, 8u))) {
        result.switchOrder = std::move(order);
        return result;
    }
    // Fallback: a full copy, sorted here so that the shown tree is left untouched.
    result.tree = std::make_unique<Tree>(shown);
    setSizeMode(*result.tree, mode);
    return result;
}

JobResult saveScanWork(const Tree& tree, const std::filesystem::path& file, const ScanFileWriteOptions& options,
                       bool statLinks) {
    JobResult result;
    ScanFileExtras statted;
    ScanFileWriteOptions write = options;
    if (statLinks) {
        statted = statLinkNames(tree);
        // `statted` outlives the write, so the pointer stays valid through writeScanFile.
        write.extras = &statted;
    }
    Failure error;
    if (!writeScanFile(tree, file, error, write)) {
        // The writer's own error is kept when it has one; otherwise ScanFileUnwritable is used,
        // and in both cases the path is the file written.
        result.failure = error ? std::move(error) : Failure(FailureKind::ScanFileUnwritable);
        result.failure.path = file.native();
    }
    return result;
}

}  // namespace dunmere
