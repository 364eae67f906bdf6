/*
 * Reads a baseline tree when the source does not already hold one, then compares the current tree
 * with it and packs everything into a CompareResult. Reading prefers a kept history scan over a
 * scan file. A missing current tree or a requested stop returns the baseline alone. Trees that
 * share no folder end with noCommonPart set. Running out of memory drops any comparison and
 * reports the failure instead.
 */
#include "app/compare_work.h"

#include <new>

#include "scan/scan_file.h"

namespace dunmere {

CompareResult compareWork(std::shared_ptr<const Tree> current, BaselineSource source, const std::atomic<bool>& stop) {
    CompareResult result;
    result.time = source.time;
    try {
        if (!source.tree) {
            ScanFileResult read = source.historyFile.empty()
                                      ? readScanFile(source.scanFile, SizeMode::Disk)
                                      : readHistoryScan(source.historyFolder, source.historyFile, SizeMode::Disk);
            if (!read.ok) {
                result.error = read.error;  // it names the file
                return result;
            }
            // A time handed in by the caller wins; only 0 falls back to the timestamp recorded in
            // the file.
            if (result.time == 0) result.time = read.timestamp;
            source.tree = std::make_shared<const Tree>(std::move(read.tree));
        }
        result.baseline = source.tree;
        if (!current || stop.load()) return result;
        const CommonPart part = commonPart(*current, 0, *source.tree);
        result.sameRoot = current->root == source.tree->root;
        if (!part.found()) {
            result.noCommonPart = true;
            return result;
        }
        TreeComparison comparison = compareTrees(*current, *source.tree, part, &stop);
        // A stopped comparison is discarded, so the caller sees a null comparison with no error,
        // just as after an early return for a stop.
        if (!comparison.stopped) result.comparison = std::make_unique<TreeComparison>(std::move(comparison));
    } catch (const std::bad_alloc&) {
        result.comparison.reset();
        result.error = Failure(FailureKind::OutOfMemory);
    }
    return result;
}

}  // namespace dunmere
