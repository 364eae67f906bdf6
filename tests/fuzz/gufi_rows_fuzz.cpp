// The GUFI index reader on databases whose rows come from the input: any
// storage class in any column, views in place of tables, missing tree
// summaries, and bytes of the finished file overwritten. The database is
// written as the index folder's db.db and as that of a sub-folder, then
// loaded loaded and unloaded, queried and walked; nothing may crash, hang or
// give a tree whose folders hold less than their children.
//
// Input: a flags byte (1: a treesummary table, 2: `summary` is a view,
// 4: patches follow; bits 3-4: 0 loads at depths 0, 1 and 2, or 1 + the one
// depth; bits 5-6: 0 runs largest files, search and the walk, 1-3 one of
// them), then with flag 4 a count byte and that many patches
// (two offset bytes, a value byte), then rows: a table byte (summary,
// entries, treesummary) and one value per column, each a tag byte (small
// integer, 64-bit integer, text, blob, NULL, real) and its bytes.
// fuzz-max-len: 8192
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/gufi_db.h"
#include "scan/gufi_index.h"

namespace {

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    bool empty() const { return n == 0; }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }
    std::string bytes(std::size_t count) {
        count = std::min(count, n);
        std::string s(reinterpret_cast<const char*>(p), count);
        p += count;
        n -= count;
        return s;
    }
};

void bindValue(sqlite3_stmt* s, int column, Input& in) {
    switch (in.byte() % 6) {
        case 0: sqlite3_bind_int64(s, column, static_cast<std::int8_t>(in.byte())); break;
        case 1: sqlite3_bind_int64(s, column, static_cast<sqlite3_int64>(in.u64())); break;
        case 2: {
            const std::string text = in.bytes(in.byte());
            sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            break;
        }
        case 3: {
            const std::string blob = in.bytes(in.byte());
            sqlite3_bind_blob(s, column, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            break;
        }
        case 4: sqlite3_bind_null(s, column); break;
        default: {
            const std::uint64_t bits = in.u64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            sqlite3_bind_double(s, column, d);
        }
    }
}

bool writeFile(const std::string& path, const unsigned char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

const std::string& folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/dunmere-gufi-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        const std::string top = pattern;
        ::mkdir((top + "/sub").c_str(), 0755);
        // Removed at exit; the path is kept in a plain array, which outlives the string.
        static char saved[sizeof pattern];
        std::memcpy(saved, pattern, sizeof pattern);
        std::atexit([] {
            const std::string at = saved;
            ::unlink((at + "/sub/db.db").c_str());
            ::rmdir((at + "/sub").c_str());
            ::unlink((at + "/db.db").c_str());
            ::rmdir(at.c_str());
        });
        return top;
    }();
    return path;
}

// A new in-memory database holding the tables of one of the four shapes
// (`shape` bit 1: a treesummary table, bit 2: `summary` is a view). Each
// shape's empty file is made once and copied in afterwards: parsing the
// statements that make it (ALTER TABLE above all) cost more than the rest of
// an input.
sqlite3* emptyDatabase(unsigned shape) {
    static std::string files[4];
    std::string& file = files[shape];
    if (file.empty()) {
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
        std::string schema =
            "CREATE TABLE entries(name TEXT, type TEXT, inode TEXT, nlink INT64, size INT64, blocks INT64);"
            "CREATE TABLE s(name TEXT, type TEXT, inode TEXT, nlink INT64, size INT64, blocks INT64, totfiles INT64,"
            " totlinks INT64, totsize INT64, totblocks INT16, rectype INT64, isroot INT64, pinode TEXT);"
            "CREATE TABLE t(inode TEXT, totsubdirs INT64, totfiles INT64, totlinks INT64, totsize INT64,"
            " totblocks INT64, rectype INT64);";
        schema += shape & 2 ? "CREATE VIEW summary AS SELECT * FROM s;" : "ALTER TABLE s RENAME TO summary;";
        if (shape & 1) schema += "ALTER TABLE t RENAME TO treesummary;";
        if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_int64 bytes = 0;
        unsigned char* data = sqlite3_serialize(db, "main", &bytes, 0);
        if (!data || bytes <= 0) std::abort();
        file.assign(reinterpret_cast<const char*>(data), std::size_t(bytes));
        sqlite3_free(data);
        sqlite3_close(db);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(file.size()));
    if (!copy) std::abort();
    std::memcpy(copy, file.data(), file.size());
    if (sqlite3_deserialize(db, "main", copy, sqlite3_int64(file.size()), sqlite3_int64(file.size()),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        std::abort();
    return db;
}

// Every folder at least as large as each of its children, in both measures.
void checkTree(const dunmere::Tree& tree) {
    using namespace dunmere;
    for (NodeId id = 0; id < nodeCount(tree); ++id)
        for (NodeId child : nodeChildren(tree, id))
            if (nodeSize(tree, child) > nodeSize(tree, id) || nodeAltSize(tree, child) > nodeAltSize(tree, id) ||
                nodeFiles(tree, child) > nodeFiles(tree, id))
                std::abort();
}

}  // namespace

// A smaller quarantine than ASan's 256 MB: an input opens a score of
// connections whose schema parses allocate afresh, and memory that is never
// reused is memory faulted in again for each. A use after free within the
// last few inputs is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dunmere;
    Input in{data, size};
    const std::uint8_t flags = in.byte();
    sqlite3* db = emptyDatabase(flags & 3);
    std::uint8_t patches[8][3] = {};
    const std::size_t patchCount = flags & 4 ? in.byte() % 8 : 0;
    for (std::size_t i = 0; i < patchCount; ++i)
        for (std::uint8_t& b : patches[i]) b = in.byte();

    const char* inserts[3] = {flags & 2 ? "INSERT INTO s VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"
                                        : "INSERT INTO summary VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                              "INSERT INTO entries VALUES (?,?,?,?,?,?)",
                              flags & 1 ? "INSERT INTO treesummary VALUES (?,?,?,?,?,?,?)"
                                        : "INSERT INTO t VALUES (?,?,?,?,?,?,?)"};
    const int columns[3] = {13, 6, 7};
    // Each statement is prepared once per input, and the rows go in as one
    // transaction: parsing and committing per row was most of an input's time.
    sqlite3_stmt* statements[3] = {};
    for (int t = 0; t < 3; ++t)
        if (sqlite3_prepare_v2(db, inserts[t], -1, &statements[t], nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int rows = 0; !in.empty() && rows < 512; ++rows) {
        const int table = in.byte() % 3;
        sqlite3_stmt* s = statements[table];
        for (int c = 1; c <= columns[table]; ++c) bindValue(s, c, in);
        sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);

    // The reader on the connection itself.
    {
        gufi::Database reader;
        gufi::FolderRows rows;
        if (reader.adopt(db)) reader.read(gufi::Read::Own | gufi::Read::Subtree | gufi::Read::Entries, rows, nullptr);
        // `reader` closes the connection; serialize from a fresh copy below instead.
        sqlite3_int64 bytes = 0;
        unsigned char* file = sqlite3_serialize(reader.handle(), "main", &bytes, 0);
        if (file && bytes > 0) {
            for (std::size_t i = 0; i < patchCount; ++i)
                file[(std::size_t(patches[i][0]) << 8 | patches[i][1]) % std::size_t(bytes)] = patches[i][2];
            const std::string& top = folder();
            if (!writeFile(top + "/db.db", file, std::size_t(bytes)) ||
                !writeFile(top + "/sub/db.db", file, std::size_t(bytes)))
                std::abort();
        }
        sqlite3_free(file);
        if (!file) return 0;
    }

    // Every database opened costs a schema parse, most of an input's time
    // under the sanitizers; an input picks the passes it runs (none picked:
    // all of them, as the seeds do).
    const unsigned loads = flags >> 3 & 3, queries = flags >> 5 & 3;
    const std::string& top = folder();
    for (const unsigned depth : {0u, 1u, 2u}) {
        if (loads != 0 && loads != depth + 1) continue;
        IndexLoadOptions options;
        options.depth = depth;
        options.threads = 1;
        options.mode = depth == 1 ? SizeMode::Apparent : SizeMode::Disk;
        const IndexLoad load = loadIndexSubtree(top, {}, options);
        if (load.ok) {
            if (nodeCount(load.tree) == 0 || load.totals.folders == 0) std::abort();
            checkTree(load.tree);
        } else if (!load.error || nodeCount(load.tree) != 0) {
            std::abort();
        }
    }
    IndexQueryOptions options{4, SizeMode::Apparent, 1};
    if (queries == 0 || queries == 1) {
        const IndexQueryResult largest = largestInIndex(top, {}, options);
        for (std::size_t i = 1; i < largest.hits.size(); ++i)
            if (largest.hits[i].apparent > largest.hits[i - 1].apparent) std::abort();
    }
    if (queries == 0 || queries == 2) searchIndex(top, {}, "a", options);
    if (queries == 0 || queries == 3) {
        std::uint64_t depth = 0;
        IndexVisitor visitor{[&](const IndexEntry&) { return ++depth > 0; }, [](const IndexEntry&) { return true; },
                             [&] { return depth-- > 0; }};
        const IndexQueryResult walked = walkIndex(top, visitor);
        if (walked.ok && depth != 0) std::abort();
    }
    return 0;
}
