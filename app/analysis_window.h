#pragma once
// The side window with lists over the tree on display: the largest files, a
// search of names, and the folders that could not be read.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Box.H>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "scan/gufi_index.h"
#include "scan/search.h"
#include "scan/type_sums.h"
#include "scan/tree.h"

namespace dunmere {

class App;
class SoftButton;

// The search index of one tree, folded on a thread of its own: folding every
// name of millions takes a good part of a second, which neither opening the
// window nor the first keystroke may cost. The thread reads the tree; whoever
// changes or frees that tree calls stop() first.
class SearchIndexJob {
public:
    SearchIndexJob() = default;
    SearchIndexJob(const SearchIndexJob&) = delete;
    SearchIndexJob& operator=(const SearchIndexJob&) = delete;
    ~SearchIndexJob() { stop(); }

    // Starts folding the names of `tree`, unless its index is there or on the
    // way. A thread still folding another tree is stopped first.
    void start(const Tree& tree);
    // Takes over a finished index. True when one came.
    bool take();
    // The index of `tree` once it has been taken over; nullptr before.
    const SearchIndex* indexFor(const Tree& tree) const;
    bool building() const { return thread_.joinable(); }
    // Stops a thread that is folding and waits for it (moments: it looks
    // at the request every 64 Ki names). The index already taken stays.
    void stop();

private:
    // A tree is known by its serial and its size: copies (a switched measure)
    // share the serial, the ids and the names.
    struct Key {
        std::uint64_t serial = 0;
        std::size_t nodes = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const Tree& tree) { return {tree.serial, nodeCount(tree)}; }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    Key buildingKey_;
    SearchIndex building_;  // written by the thread before done_, read after it
    bool built_ = false;    // the thread finished its index (not stopped)
    Key key_;               // of `index_`; serial 0: none
    SearchIndex index_;
};

// A query over a whole GUFI index (largest files or a name search) on a
// thread of its own: it reads databases, not the tree on display, and may run
// for minutes on a large index. A new query or stop() only asks the old one
// to stop; its thread ends on its own (promptly) and is joined once it has,
// so the interface thread never waits for a query's end.
class IndexQueryJob {
public:
    IndexQueryJob() = default;
    IndexQueryJob(const IndexQueryJob&) = delete;
    IndexQueryJob& operator=(const IndexQueryJob&) = delete;
    // Stops every query and waits for them (each ends within a database read).
    ~IndexQueryJob();

    // Starts largestInIndex (`search` false) or searchIndex for `query` below
    // `below` of `index`. A query still running is asked to stop first.
    // False when no thread could be made.
    bool start(const std::filesystem::path& index, const std::string& below, const std::string& query, bool search,
               const IndexQueryOptions& options);
    // Asks the current query to stop; does not wait.
    void stop();
    // Hits streamed by the current query since the last call.
    std::vector<IndexHit> takeFresh();
    // The current query's result once it has returned; nothing before (and
    // nothing again after it was taken).
    std::optional<IndexQueryResult> takeFinished();
    bool running() const { return current_ != nullptr; }
    // Threads started and not joined yet, the current one included. Joins
    // those that have ended first.
    std::size_t threads();

private:
    struct Shared {
        ScanProgress progress;
        std::mutex mutex;  // guards fresh and result
        std::vector<IndexHit> fresh;
        std::optional<IndexQueryResult> result;
        std::atomic<bool> finished{false};
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<Shared> shared;
    };
    void reap();
    std::shared_ptr<Shared> current_;
    std::vector<Worker> workers_;
};

// The best `limit` of `hits` as a whole-index query lists them: largest first
// by the measure (equal sizes in path byte order), or for a search in path
// byte order. Streamed hits are merged into the lines this way.
void mergeIndexHits(std::vector<IndexHit>& hits, std::vector<IndexHit> fresh, bool search, SizeMode by,
                    std::size_t limit);


// The lists of the window, in the order of its mode choice.
enum class AnalysisMode : int { LargestFiles = 0, Search = 1, ErrorFolders = 2, FileTypes = 3, GrewMost = 4,
                                RemovedOrShrank = 5 };

// How many lines each list shows at most.
inline constexpr std::size_t LargestFilesCount = 200;
inline constexpr std::size_t SearchLimit = 500;
inline constexpr std::size_t ErrorFoldersLimit = 500;

// The ids one mode lists for `tree`. The only place that asks the scan library
// for the lists, so a faster search is a change of this one function.
// `index`, when given, is the search index of `tree` (same results, much faster).
// A search lists its largest matches, largest first, and counts all of them
// in `matches` when given.
std::vector<NodeId> analysisResults(const Tree& tree, AnalysisMode mode, const std::string& query,
                                    const SearchIndex* index = nullptr, std::uint64_t* matches = nullptr);

// Folders with a read error in id order, at most `limit`.
std::vector<NodeId> errorFolders(const Tree& tree, std::size_t limit);

// One list line: size, a tab, "[folder] " for folders in search mode, and the
// path as it can be drawn (invalid UTF-8 and control bytes as U+FFFD, so that
// a tab or a line break in a name cannot split the line).
std::string analysisLine(const Tree& tree, NodeId id, bool markFolders);

class AnalysisWindow : public Fl_Double_Window {
public:
    explicit AnalysisWindow(App* app);
    ~AnalysisWindow() override;

    // Texts of the current language; refreshes when shown.
    void relabel();
    // Colours of the current palette.
    void restyle();
    // Sizes times `factor`: built at logical sizes, then at each change of the interface scale.
    void rescale(double factor);
    // Rebuilds the list for the tree the App shows now. On a tree of the App's
    // backgroundFrom entries or more the search index is folded on a thread,
    // started here; a search asked before it is ready says so and runs when
    // takeIndex brings it.
    void refresh();
    // The tick's call: takes over an index folded on its thread and runs the
    // search that waited for it.
    void takeIndex();
    // Stops folding names of the tree on display (it is about to change).
    void stopIndexing() { indexJob.stop(); }
    // A search waits for its index.
    bool indexing() const { return waitingForIndex; }
    // Closing the window stops a query over an index.
    void hide() override;
    // A query over the GUFI index on display runs (its lines stream in).
    bool queryingIndex() const { return indexQuery.running(); }
    // Threads of index queries not ended yet (a stopped one ends promptly).
    std::size_t indexQueryThreads() { return indexQuery.threads(); }
    // Show on map of an index hit still loads the folders down to it.
    bool revealing() const { return pendingReveal.has_value(); }
    // Brings list line `line` (1-based) to the main window's map and hides this window.
    void showOnMap(int line);

    AnalysisMode mode() const;
    void setMode(AnalysisMode mode);

    // File types: one line per category, then its extensions, of the map's
    // centre folder. Double-clicking a line lists that row's largest files
    // (`drill`), after a first line that leads back to the table.
    struct TypeRow {
        FileCategory category = FileCategory::Other;
        bool wholeCategory = true;
        std::string extension;  // the table's text for it; "" for names without one
    };
    std::vector<TypeRow> typeRows;
    std::optional<TypeRow> drill;
    // Opens the line `line` (1-based) of the File types mode: a table row
    // lists its files, the first line of such a list goes back to the table.
    void openTypeLine(int line);

    App* app;
    Fl_Choice* modeChoice = nullptr;
    Fl_Input* searchInput = nullptr;
    SoftButton* showButton = nullptr;
    // Errors list only, in the search field's place: reads the selected
    // folder again with administrator rights, as the map's context menu does.
    SoftButton* adminButton = nullptr;
    // Reads the folder of list line `line` (1-based) with administrator rights.
    void scanLineAsAdministrator(int line);
    // The button can act: a folder of the errors list is selected and nothing runs.
    void updateAdminButton();
    Fl_Hold_Browser* resultList = nullptr;
    Fl_Box* statusBox = nullptr;
    std::vector<NodeId> results;
    // For a GUFI index the Largest files and Search modes list hits of a query
    // over the whole index below the centre folder: line k shows indexHits[k - 1].
    bool indexLines = false;
    std::vector<IndexHit> indexHits;
    std::string statusText;

private:
    // The list's column widths at the interface scale (FLTK keeps the pointer).
    std::vector<int> columnWidths;
    bool columnsAreTypes = false;
    void setColumns(bool types);
    // The search runs at every keystroke on the interface thread: the names
    // are folded once per tree, on its first search.
    // Small trees: folded here, on the first search (nullptr: on its way
    // from the thread).
    const SearchIndex* searchIndexFor(const Tree& tree);
    void refreshTypes(const Tree& tree);
    // The largest changes against the map's baseline: grown and new, or shrunk and removed.
    void refreshChanges(const Tree& tree, AnalysisMode mode);
    SearchIndex searchIndex;
    std::uint64_t searchIndexSerial = 0;  // Tree::serial it was built for; 0 none
    std::size_t searchIndexNodes = 0;
    SearchIndexJob indexJob;
    bool waitingForIndex = false;

    // Whole-index queries.
    void startIndexQuery(const Tree& tree, bool search, const std::string& query);
    // Streams fresh hits into the list and takes a finished query (the tick).
    void pollIndexQuery();
    void showIndexLines();
    IndexQueryJob indexQuery;
    bool indexSearch = false;   // the query running or shown is a search
    SizeMode indexBy = SizeMode::Disk;
    std::string indexRoot;      // the tree's root path, put before every hit's path
    // Show on map of a hit below folders not loaded yet: they are loaded one
    // job at a time (from the tick) until the hit is in the tree.
    void continueReveal();
    std::optional<std::string> pendingReveal;  // the hit's path below the index
    std::filesystem::path revealIndex;
    std::string revealTried;  // the folder whose load was asked last
};

}  // namespace dunmere
