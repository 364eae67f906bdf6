#pragma once
// A whole GUFI index written as a scan file (the ncdu export format, see
// scan_file.h), folder by folder as the index is walked: memory stays at the
// folders on the current path whatever the index holds, so an index of 10^9
// entries converts on a desktop that could never load it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scan/failure.h"
#include "scan/gufi_index.h"
#include "scan/scan_progress.h"
#include "scan/tree.h"

namespace dunmere {

struct IndexExportOptions {
    std::int64_t timestamp = -1;  // Unix seconds for the header; negative: now
    // Each folder error as it is met; unset: they are kept in the result.
    IndexErrorSink onError;
};

// What went into the file. Sizes count every name of a linked file in full
// and include the folders' own sizes and the symbolic links' lengths: what
// the entries of the file say before a reader counts each linked file once.
struct IndexExport {
    bool ok = false;
    bool cancelled = false;  // stopRequested was set
    Failure error;           // when !ok: the index could not be read, or the file not written
    std::uint64_t folders = 0;
    std::uint64_t files = 0;         // regular files and symbolic links, each name
    std::uint64_t symlinks = 0;
    std::uint64_t linkedNames = 0;   // names written with their inode (files of several links)
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;
    std::uint64_t markedFolders = 0;  // written with a read error
    std::uint64_t databases = 0;
    std::vector<IndexFolderError> folderErrors;  // when options.onError is unset
};

// Writes the index folder `index` and everything below it to `fd` (left
// open), zstd-compressed when `compress`. Folders whose database cannot be
// read, is damaged, or that miss sub-folders in the index are written with a
// read error, as a load marks them, and the walk goes on. `progress` counts
// as walkIndex does and its stopRequested ends the conversion (the file is
// then incomplete). Run it off the interface thread.
IndexExport writeIndexScanFd(const std::filesystem::path& index, int fd, bool compress,
                             const IndexExportOptions& options = {}, ScanProgress* progress = nullptr);

// The same into the file `path` (zstd when it ends in ".zst"), which is
// replaced only by a complete conversion (see writeScanFile).
IndexExport writeIndexScanFile(const std::filesystem::path& index, const std::filesystem::path& path,
                               const IndexExportOptions& options = {}, ScanProgress* progress = nullptr);

}  // namespace dunmere
