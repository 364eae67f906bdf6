// The folders form layers: each may include only the folders below it, and the
// core (the folders dunmere_core builds) includes nothing of FLTK or X11, so
// that it builds and tests without a display. Read from the sources.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    const char* folder;  // relative to the top; files of subfolders listed here belong to those
    bool core;
};

// Lowest first.
const std::vector<Layer> Layers = {
    {"text", true},  {"platform", true}, {"scan", true},      {"map/rings", true},
    {"widgets", false}, {"map", false},   {"app", false},      {"app/main", false},
};

fs::path top() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The layer a source path (relative to the top) belongs to: the longest folder
// that holds it directly.
int layerOf(const std::string& relative) {
    const std::string folder = fs::path(relative).parent_path().generic_string();
    for (int i = 0; i < static_cast<int>(Layers.size()); ++i)
        if (folder == Layers[i].folder) return i;
    return -1;
}

struct Include {
    std::string target;  // what is between the quotes or brackets
    bool quoted;
};

std::vector<Include> includesOf(const fs::path& file) {
    std::vector<Include> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) continue;
        const auto open = line.find_first_of("\"<", hash + 8);
        if (open == std::string::npos) continue;
        const char close = line[open] == '"' ? '"' : '>';
        const auto end = line.find(close, open + 1);
        if (end == std::string::npos) continue;
        out.push_back({line.substr(open + 1, end - open - 1), line[open] == '"'});
    }
    return out;
}

TEST(Layering, NoFolderIncludesOneAboveItAndTheCoreNoFltk) {
    const fs::path root = top();
    if (!fs::is_directory(root / "scan")) GTEST_SKIP() << "sources not found at " << root;
    int files = 0;
    for (const Layer& layer : Layers) {
        const int rank = layerOf(std::string(layer.folder) + "/x.cpp");
        for (const auto& entry : fs::directory_iterator(root / layer.folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            const std::string name = fs::relative(entry.path(), root).generic_string();
            for (const Include& inc : includesOf(entry.path())) {
                if (!inc.quoted) {
                    if (layer.core) {
                        EXPECT_TRUE(inc.target.rfind("FL/", 0) != 0 && inc.target.rfind("X11/", 0) != 0)
                            << name << " is core and includes <" << inc.target << ">";
                    }
                    continue;
                }
                if (inc.target.find('/') == std::string::npos) continue;  // generated headers
                const int to = layerOf(inc.target);
                ASSERT_GE(to, 0) << name << " includes \"" << inc.target << "\", outside every layer";
                EXPECT_LE(to, rank) << name << " (" << layer.folder << ") includes \"" << inc.target
                                    << "\" of a layer above it (" << Layers[to].folder << ")";
            }
        }
    }
    EXPECT_GT(files, 60);
}

// The check itself: paths land in the layer of their own folder, not a parent's.
TEST(Layering, PathsLandInTheirOwnFolder) {
    EXPECT_EQ(Layers[layerOf("map/rings/ring_layout.h")].folder, std::string("map/rings"));
    EXPECT_EQ(Layers[layerOf("map/map.h")].folder, std::string("map"));
    EXPECT_EQ(Layers[layerOf("app/main/main.cpp")].folder, std::string("app/main"));
    EXPECT_EQ(layerOf("tests/core/x.cpp"), -1);
    EXPECT_LT(layerOf("scan/tree.h"), layerOf("map/rings/map_labels.h"));
    EXPECT_LT(layerOf("widgets/widgets.h"), layerOf("map/map.h"));
}

}  // namespace
