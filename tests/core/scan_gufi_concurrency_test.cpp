// The GUFI index reader's threads: whatever order they read the databases in,
// a load gives the same tree, the same totals and the same error list, and
// the whole-index queries the same hits. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/gufi_index.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

class GufiThreads : public testing_support::TempTree {};

TEST_F(GufiThreads, ThreadCountChangesNothing) {
    testing_support::runProgram(
        {"tar", "-xzf", std::string(DUNMERE_TEST_DATA) + "/gufi/small-root.tar.gz", "-C", top});
    const std::string index = top + "/small-root/small";
    for (const unsigned depth : {1u, 3u, 100u}) {
        SCOPED_TRACE(depth);
        std::vector<std::string> first;
        std::vector<std::string> firstErrors, firstHits;
        for (const unsigned threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(threads);
            IndexLoadOptions options;
            options.depth = depth;
            options.threads = threads;
            const IndexLoad load = loadIndexSubtree(index, {}, options);
            ASSERT_TRUE(load.ok) << load.error;
            std::vector<std::string> dump = testing_support::treeDump(load.tree);
            dump.push_back(std::to_string(load.totals.files) + " " + std::to_string(load.totals.disk));
            std::vector<std::string> errors;
            for (const IndexFolderError& e : load.folderErrors) errors.push_back(e.path + ": " + indexReasonName(e.fault.reason));
            const IndexQueryResult largest = largestInIndex(index, {}, IndexQueryOptions{20, SizeMode::Disk, threads});
            ASSERT_TRUE(largest.ok);
            std::vector<std::string> hits;
            for (const IndexHit& h : largest.hits) hits.push_back(h.path);
            if (first.empty()) {
                first = dump;
                firstErrors = errors;
                firstHits = hits;
                continue;
            }
            EXPECT_EQ(dump, first);
            EXPECT_EQ(errors, firstErrors);
            EXPECT_EQ(hits, firstHits);
        }
    }
}

}  // namespace
}  // namespace dunmere
