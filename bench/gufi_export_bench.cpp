// Converting a whole GUFI index to a scan file: streamed while the index is
// walked, against loading it whole and writing the tree. Each run reports
// the process's peak resident memory after it (rss_peak_mb): the streamed
// conversion runs first, so its figure is its own; the load's comes after
// and shows what a tree of the whole index costs. For a clean figure of one
// path alone run the tool under /usr/bin/time -v:
//   dunmere-scan --index DIR/gen -o /dev/null
//
// DUNMERE_GUFI_INDEX=DIR   an index made by make_gufi_index (DIR/gen is read);
//                          without it one of DUNMERE_GUFI_ENTRIES entries (default
//                          100000) is made once in /tmp and kept for later runs.
#define DUNMERE_GUFI_GENERATOR_NO_MAIN
#include "make_gufi_index.cpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "scan/gufi_export.h"
#include "scan/gufi_index.h"
#include "scan/scan_file.h"

namespace {

using namespace dunmere;

const std::string& index() {
    static const std::string path = [] {
        const char* given = std::getenv("DUNMERE_GUFI_INDEX");
        if (given) return std::string(given) + "/gen";
        const char* count = std::getenv("DUNMERE_GUFI_ENTRIES");
        gufi_gen::Options o;
        o.entries = count ? std::strtoull(count, nullptr, 10) : 100000;
        o.dir = "/tmp/dunmere-gufi-bench-" + std::to_string(o.entries);
        struct stat st;
        if (::stat((o.dir + "/gen/db.db").c_str(), &st) != 0 && !gufi_gen::makeIndex(o)) std::abort();
        return o.dir + "/gen";
    }();
    return path;
}

double peakMegabytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

struct Null {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ~Null() { ::close(fd); }
};

void StreamedExport(benchmark::State& state) {
    const std::string& at = index();
    Null out;
    std::uint64_t entries = 0;
    for (auto _ : state) {
        const IndexExport result = writeIndexScanFd(at, out.fd, false);
        if (!result.ok) std::abort();
        entries = result.folders + result.files;
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["rss_peak_mb"] = peakMegabytes();
}
BENCHMARK(StreamedExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void LoadThenWrite(benchmark::State& state) {
    const std::string& at = index();
    Null out;
    std::uint64_t entries = 0;
    for (auto _ : state) {
        IndexLoadOptions options;
        options.depth = 1000000;
        const IndexLoad load = loadIndexSubtree(at, {}, options);
        Failure error;
        if (!load.ok || !writeScanFd(load.tree, out.fd, false, error)) std::abort();
        entries = nodeCount(load.tree);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["rss_peak_mb"] = peakMegabytes();
}
BENCHMARK(LoadThenWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
