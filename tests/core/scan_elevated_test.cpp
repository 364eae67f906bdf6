// A folder read again with administrator rights: the tool's stream for a
// folder of mode 000, spliced in place; and every way it can go wrong (a
// dismissed or refused authentication, no elevation program, a stream of
// another folder or a hostile one) leaves the tree as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/scan_test_support.h"
#include "platform/elevate.h"
#include "scan/elevated_scan.h"
#include "scan/tree.h"

namespace dunmere {
namespace {

using testing_support::nodeAt;

class ElevatedScanTest : public testing_support::TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        dir("tree");
        dir("tree/locked");
        dir("tree/locked/inner");
        file("tree/locked/a", 5000, true);
        file("tree/locked/inner/b", 7000, true);
        file("tree/other", 100, true);
        dir("tree/elsewhere");
        file("tree/elsewhere/c", 300, true);
        dir("bin");
        old = run(at("tree"));
        ASSERT_FALSE(old.error);
        locked = nodeAt(old, "locked");
        ASSERT_NE(locked, NoNode);
        ::chmod(at("tree/locked").c_str(), 0);
    }
    void TearDown() override {
        ::chmod(at("tree/locked").c_str(), 0755);
        TempTree::TearDown();
    }
    // An elevation program of the test's own: a shell script in the fixture.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = at("bin/" + name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string stream(const std::string& name, const std::string& json) {
        const std::string path = at(name);
        std::ofstream(path, std::ios::binary) << json;
        return path;
    }
    std::string header() const {
        return R"([1,2,{"progname":"dunmere","progver":"1","timestamp":1},[{"name":")" + at("tree/locked") + R"("},)";
    }

    Tree old;
    NodeId locked = NoNode;
};

TEST_F(ElevatedScanTest, StreamOfAFolderOfMode000IsSplicedInPlace) {
    const std::string tool = testing_support::builtScanTool();
    if (tool.empty()) GTEST_SKIP() << "dunmere-scan was not built (DUNMERE_BENCH=OFF)";
    if (::geteuid() != 0) GTEST_SKIP() << "reading a folder of mode 000 needs root";
    // Run as pkexec runs it: PKEXEC_UID set, so the tool keeps to its limits.
    const std::string elevate = script("pkexec", "PKEXEC_UID=1000 exec \"$@\"");
    const ElevatedScan read = readElevatedScan(old, locked, elevatedScanArgs(elevate, tool, at("tree/locked")));
    ASSERT_EQ(read.outcome, ElevatedOutcome::Read) << read.status;
    const Tree& tree = read.splice.tree;
    const NodeId b = nodeAt(tree, "locked/inner/b");
    ASSERT_NE(b, NoNode);
    EXPECT_EQ(apparentSize(tree, b), 7000u);
    EXPECT_EQ(apparentSize(tree, read.splice.at), apparentSize(old, locked));
    EXPECT_EQ(apparentSize(tree, 0), apparentSize(old, 0));
    EXPECT_NE(nodeAt(tree, "elsewhere/c"), NoNode) << "the rest of the tree is kept";
}

TEST_F(ElevatedScanTest, ToolWithAdministratorRightsReadsOnlyOneRealFolderToItsOutput) {
    const std::string tool = testing_support::builtScanTool();
    if (tool.empty()) GTEST_SKIP() << "dunmere-scan was not built (DUNMERE_BENCH=OFF)";
    ASSERT_EQ(::symlink(at("tree/locked").c_str(), at("link").c_str()), 0);
    const std::string elevate = script("pkexec", "PKEXEC_UID=1000 exec \"$@\"");
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {{elevate, tool, "-o", "-", "tree/locked"}, "a relative path"},
        {{elevate, tool, "-o", "-", at("link")}, "a symbolic link"},
        {{elevate, tool, "-o", "-", at("tree/other")}, "a file"},
        {{elevate, tool, "-o", "-", at("tree/missing")}, "nothing there"},
        {{elevate, tool, "-o", "-", at("tree/elsewhere/../locked")}, "\"..\" on the way"},
        {{elevate, tool, "-o", at("out.json"), at("tree/locked")}, "a file to write"},
        {{elevate, tool, "--explain", "-o", "-", at("tree/locked")}, "another output"},
        {{elevate, tool, "-f", at("out.json"), "-o", "-"}, "a file to read"},
    };
    for (const Case& c : cases) {
        const ElevatedScan read = readElevatedScan(old, locked, c.args);
        EXPECT_EQ(read.outcome, ElevatedOutcome::ToolFailed) << c.why;
        EXPECT_EQ(read.status, 2) << c.why;
    }
    EXPECT_FALSE(std::ifstream(at("out.json")).good()) << "nothing written but standard output";

    EXPECT_EQ(elevatedPathProblem(at("tree/locked") + "/"), "");
    EXPECT_NE(elevatedPathProblem(at("link")), "");
}

TEST_F(ElevatedScanTest, FailuresAndHostileStreamsLeaveTheTreeAsItWas) {
    const std::string folder = at("tree/locked");
    const std::uint64_t before = apparentSize(old, 0);
    std::string deep = header();
    for (int i = 0; i < 20000; ++i) deep += R"([{"name":"d"},)";
    deep += R"({"name":"f","asize":1})";
    for (int i = 0; i < 20000; ++i) deep += "]";
    deep += "]]";
    struct Case {
        const char* what;
        std::string program;
        ElevatedOutcome outcome;
    };
    const Case cases[] = {
        {"authentication dismissed", script("dismissed", "exit 126"), ElevatedOutcome::Dismissed},
        {"not authorized or no agent", script("refused", "exit 127"), ElevatedOutcome::NotAuthorized},
        {"no elevation program", at("bin/no-such-pkexec"), ElevatedOutcome::Unavailable},
        {"the tool failed", script("failed", "echo '[1,2,{},[{\"name\":\"/\"}]]'; exit 1"),
         ElevatedOutcome::ToolFailed},
        {"another folder's stream",
         script("wrong", "cat " + stream("wrong.json", R"([1,2,{},[{"name":")" + at("tree/elsewhere") +
                                                             R"("},{"name":"c","asize":300}]])")),
         ElevatedOutcome::WrongRoot},
        {"a name with a slash",
         script("slash", "cat " + stream("slash.json", header() + R"({"name":"../../etc/passwd","asize":1}]])")),
         ElevatedOutcome::BadStream},
        {"a size past 2^64",
         script("huge", "cat " + stream("huge.json", header() + R"({"name":"x","asize":18446744073709551616}]])")),
         ElevatedOutcome::BadStream},
        {"cut short", script("short", "cat " + stream("short.json", header() + R"({"name":"x","as)")),
         ElevatedOutcome::BadStream},
        {"nothing at all", script("empty", "exit 0"), ElevatedOutcome::BadStream},
    };
    for (const Case& c : cases) {
        const ElevatedScan read = readElevatedScan(old, locked, {c.program, "tool", "-o", "-", folder});
        EXPECT_EQ(read.outcome, c.outcome) << c.what;
        EXPECT_EQ(apparentSize(old, 0), before) << c.what;
    }
    // Nesting far deeper than any real folder is read without harm.
    const ElevatedScan nested =
        readElevatedScan(old, locked, {script("deep", "cat " + stream("deep.json", deep)), "-o", "-", folder});
    EXPECT_TRUE(nested.outcome == ElevatedOutcome::Read || nested.outcome == ElevatedOutcome::BadStream);
    EXPECT_EQ(apparentSize(old, 0), before);
    // Stopped while the authentication is still asked for (the stand-in
    // would wait for half a minute): it ends, and the program with it.
    ScanProgress stopping;
    stopping.reset();
    stopping.stopRequested.store(true);
    const ElevatedScan stopped =
        readElevatedScan(old, locked, {script("asking", "exec sleep 30"), "-o", "-", folder}, &stopping);
    EXPECT_EQ(stopped.outcome, ElevatedOutcome::Stopped);
    EXPECT_EQ(stopped.status, -1) << "ended by the signal";
    EXPECT_EQ(apparentSize(old, 0), before);
    // The terminal command for when there is no elevation: quoted for a shell.
    EXPECT_EQ(terminalScanCommand("/usr/bin/dunmere-scan", "/srv/it's here", "/tmp/scan.json"),
              "sudo /usr/bin/dunmere-scan -o /tmp/scan.json -- '/srv/it'\\''s here'");
    EXPECT_EQ(elevationProgram(nullptr), "pkexec");
    EXPECT_EQ(elevationProgram(""), "pkexec");
    EXPECT_EQ(elevationProgram("/bin/fake"), "/bin/fake");
}

// A scan file's root names the folder it may replace: only a folder below
// the tree's root, matched name by name (not by text prefix).
TEST_F(ElevatedScanTest, ScanFileRootFindsOnlyAFolderBelowTheRoot) {
    const std::string root = at("tree");
    const struct {
        std::string path;
        NodeId want;
    } cases[] = {
        {root + "/locked", locked},
        {root + "/locked/", locked},
        {root + "/locked/inner", nodeAt(old, "locked/inner")},
        {root + "/./locked/../elsewhere", nodeAt(old, "elsewhere")},
        {root, NoNode},                      // the whole map: a scan of its own
        {root + "/other", NoNode},           // a file
        {root + "/lock", NoNode},            // a prefix of a name
        {root + "x/locked", NoNode},         // a sibling of the root sharing its prefix
        {root + "/../tree/locked/..", NoNode},
        {root + "/missing", NoNode},
        {"tree/locked", NoNode},             // relative
        {"", NoNode},
    };
    for (const auto& c : cases) EXPECT_EQ(folderAtPath(old, c.path), c.want) << c.path;

    // A tree whose root is not the folder asked for is not spliced.
    Tree other = run(at("tree/elsewhere"));
    EXPECT_EQ(spliceScanTree(old, locked, std::move(other)).outcome, ElevatedOutcome::WrongRoot);
}

}  // namespace
}  // namespace dunmere
