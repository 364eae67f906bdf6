// Leaving entries out of a walk by pattern: the walk's totals equal du's with
// the same --exclude patterns, and a scan file records what was left out.
#include <string>
#include <vector>

#include "scan/scan_file.h"
#include "scan_test_support.h"

namespace dunmere {
namespace {

using namespace testing_support;

class Exclude : public TempTree {
protected:
    Tree runExcluding(const std::vector<std::string>& patterns) {
        progress.reset();
        const std::vector<VolumeInfo> none;
        ScanOptions options;
        options.volumes = &none;
        options.exclude = patterns;
        return scan(top, progress, options);
    }
    std::uint64_t du(const std::vector<std::string>& patterns, bool apparent) {
        std::vector<std::string> args{"du", "-s", "-x", apparent ? "-b" : "-B1"};
        for (const std::string& p : patterns) args.push_back("--exclude=" + p);
        args.push_back("--");
        args.push_back(top);
        return std::strtoull(runProgram(args).c_str(), nullptr, 10);
    }
};

TEST_F(Exclude, TotalsEqualDuWithTheSamePatterns) {
    for (const char* d : {"a", "a/b", "a/b/c", "proj", "proj/node_modules", "proj/node_modules/x", "proj/build",
                          "proj/build/cache", "cache", "x", "x/cache", ".git", "proj/.git"})
        dir(d);
    file("disk.iso", 300000, true);
    file("a/b/disk.ISO", 70000, true);
    file("a/b/c/file", 9000, true);
    file("a/b/c/notes.tmp", 5000, true);
    file("proj/node_modules/x/index.js", 12000, true);
    file("proj/build/cache/obj", 40000, true);
    file("x/cache/obj", 3000, true);
    file("cache/y", 2000, true);
    file(".git/HEAD", 100, true);
    file("proj/.git/HEAD", 100, true);
    file("a/b.tmp", 800, true);

    const std::vector<std::vector<std::string>> cases = {
        {"*.iso"},                       // case matters: disk.ISO stays
        {"node_modules"},                // a folder and all below it
        {"build/cache"},                 // trailing components
        {"cache"},                       // every folder of that name
        {"?ache", "[ab]*.tmp"},          // wildcards and classes
        {".git"},                        // '*' and names starting with '.'
        {"a/*/c"},                       // a wildcard component
        {top + "/a/b"},                  // the whole path
        {"/a/b"},                        // a tail of the path, even with its '/'
        {"[ab]*.tmp"},                   // '*' reaches across '/', as in du: b/c/notes.tmp
        {"node_modules/"},               // du compares it as it is: nothing
        {"proj/node_modules/x/index.js", "*.ISO", "obj"},
    };
    const Tree all = runExcluding({});
    for (const auto& patterns : cases) {
        std::string where;
        for (const auto& p : patterns) where += p + " ";
        const Tree tree = runExcluding(patterns);
        ASSERT_FALSE(tree.error) << where;
        EXPECT_EQ(diskSize(tree, 0), du(patterns, false)) << where;
        EXPECT_EQ(apparentSize(tree, 0), du(patterns, true)) << where;
        EXPECT_EQ(tree.excludePatterns, patterns) << where;
        if (diskSize(tree, 0) < diskSize(all, 0)) {
            EXPECT_GT(tree.excluded, 0u) << where;
        }
    }
    EXPECT_EQ(all.excluded, 0u);

    // du leaves out the folder it was given when it matches too, and then
    // has nothing to show; a scan keeps its root and leaves out all below.
    const Tree bare = runExcluding({"*"});
    EXPECT_EQ(nodeCount(bare), 1u);
    EXPECT_EQ(bare.excluded, childIds(all, 0).size());
}

TEST_F(Exclude, ScanFilesRecordThePatternsAndHostileHeadersAreSafe) {
    dir("keep");
    file("keep/a", 10);
    file("drop.iso", 10);
    const Tree tree = runExcluding({"*.iso", "weird \"name\"\n"});
    ASSERT_EQ(tree.excluded, 1u);
    const ScanFileResult read = readScanBytes(scanFileBytes(tree));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.tree.excludePatterns, tree.excludePatterns);
    EXPECT_EQ(read.tree.excluded, 1u);

    const struct {
        const char* header;
        bool ok;
        std::size_t patterns;
    } headers[] = {
        {"{\"exclude\":[]}", true, 0},
        {"{\"exclude\":[\"a\",1,{\"b\":[\"c\"]},null,\"\",\"d\"],\"excluded\":7}", true, 2},
        {"{\"exclude\":\"*.iso\"}", true, 0},         // not a list: skipped
        {"{\"excluded\":-1}", true, 0},               // not a count: skipped
        {"{\"exclude\":[\"a\" \"b\"]}", false, 0},
        {"{\"exclude\":[\"a\",", false, 0},
        {"{\"excluded\":99999999999999999999999}", false, 0},
    };
    for (const auto& h : headers) {
        const ScanFileResult r = readScanBytes(std::string("[1,0,") + h.header + ",[{\"name\":\"/r\"}]]");
        EXPECT_EQ(r.ok, h.ok) << h.header;
        if (r.ok) {
            EXPECT_EQ(r.tree.excludePatterns.size(), h.patterns) << h.header;
        }
    }
}

}  // namespace
}  // namespace dunmere
