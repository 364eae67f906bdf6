/*
 * Converts a GUFI index into a scan file by walking it with walkIndex and turning each folder's
 * enter, each file and each leave into the matching ScanFileStream call, while tallying counts and
 * sizes into an IndexExport. writeIndexScanFd wraps a descriptor in a stream; writeIndexScanFile
 * runs that inside writeScanFileWith, so making the file and converting give one result.
 */
#include "scan/gufi_export.h"

#include <new>
#include <utility>

#include "scan/scan_file.h"

namespace dunmere {

namespace fs = std::filesystem;

namespace {

IndexExport exportTo(const fs::path& index, ScanFileStream& out, const IndexExportOptions& options,
                     ScanProgress* progress) {
    IndexExport result;
    const auto add = [](std::uint64_t& sum, std::uint64_t more) { sum = addSaturated(sum, more); };
    IndexVisitor visitor;
    visitor.enter = [&](const IndexEntry& e) {
        ScanFileEntry folder;
        folder.name = e.name;
        folder.apparent = e.apparent;
        folder.disk = e.disk;
        folder.readError = e.readError;
        out.enterFolder(folder);
        ++result.folders;
        if (e.readError) ++result.markedFolders;
        add(result.apparent, e.apparent);
        add(result.disk, e.disk);
        return !out.failed();
    };
    visitor.file = [&](const IndexEntry& e) {
        ScanFileEntry file;
        file.name = e.name;
        file.apparent = e.apparent;
        file.disk = e.disk;
        file.notRegular = e.symlink;
        // GUFI keeps every name of a linked file with its inode but no device
        // number: the names are written with their inode, and a reader counts
        // the file once.
        file.linked = !e.symlink && e.links > 1 && e.inoKnown;
        file.ino = e.ino;
        file.links = e.links;
        out.file(file);
        ++result.files;
        if (e.symlink) ++result.symlinks;
        if (file.linked) ++result.linkedNames;
        add(result.apparent, e.apparent);
        add(result.disk, e.disk);
        // Returning false once the stream has failed makes walkIndex end early, so nothing more is
        // written after the first write error.
        return !out.failed();
    };
    visitor.leave = [&] {
        out.leaveFolder();
        return !out.failed();
    };
    IndexQueryResult walked;
    try {
        walked = walkIndex(index, visitor, progress, options.onError);
    } catch (const std::bad_alloc&) {
        result.error = Failure(FailureKind::OutOfMemory, index.native());
        return result;
    }
    result.databases = walked.databases;
    result.folderErrors = std::move(walked.folderErrors);
    Failure error;
    // Checked before walked.ok: a failed write makes the walk end as stopped, and the write error,
    // not that stop, is the cause to report.
    if (out.failed()) {
        out.finish(error);  // the write error
        result.error = error;
        return result;
    }
    // The stream is left unfinished here, so an interrupted or unreadable walk never yields a
    // complete file.
    if (!walked.ok) {
        result.cancelled = walked.cancelled;
        result.error = walked.error;
        return result;
    }
    // Only a successful finish marks the export as ok.
    if (!out.finish(error)) {
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

IndexExport writeIndexScanFd(const fs::path& index, int fd, bool compress, const IndexExportOptions& options,
                             ScanProgress* progress) {
    ScanFileStream out(fd, compress, options.timestamp);
    return exportTo(index, out, options, progress);
}

IndexExport writeIndexScanFile(const fs::path& index, const fs::path& path, const IndexExportOptions& options,
                               ScanProgress* progress) {
    IndexExport result;
    Failure error;
    // The lambda keeps the whole conversion result and passes its error back through `why`, so a
    // failed conversion and a failed file creation both reach `error`.
    const bool written = writeScanFileWith(path, error, [&](int fd, bool compress, Failure& why) {
        result = writeIndexScanFd(index, fd, compress, options, progress);
        why = result.error;
        return result.ok;
    });
    if (!written) {
        // The conversion's own error, or one of making the file.
        result.ok = false;
        result.error = error;
    }
    return result;
}

}  // namespace dunmere
