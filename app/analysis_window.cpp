// The analysis window: largest files, name search and the folders with read
// errors of the tree on display, and bringing an entry to the map.
#include "app/analysis_window.h"

#include <FL/Fl.H>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <new>
#include <system_error>

#include "app/app.h"
#include "app/failure_text.h"
#include "app/index_reasons.h"
#include "map/map_details.h"
#include "text/text_ids.h"
#include "map/change_colours.h"
#include "widgets/palette.h"
#include "widgets/ui_scale.h"
#include "widgets/widgets.h"
#include "platform/volume_text.h"
#include "scan/search.h"
#include "platform/count_text.h"
#include "text/texts.h"

namespace dunmere {

namespace {

constexpr int WindowWidth = 860;
constexpr int WindowHeight = 620;

// The size column; the rest of the line is the path.
// Column widths in logical pixels; the list takes them at the interface scale.
const int ColumnWidths[] = {118, 0};
// File types: size shown, the other measure, files, share, then the name.
const int TypeColumnWidths[] = {104, 104, 96, 64, 0};

// Text from a file name for a list line: invalid UTF-8 and control bytes as
// U+FFFD, so that a tab or a line break cannot split the line.
void appendListText(std::string& line, const char* text) {
    std::string scratch;
    for (const char* p = drawableText(text, scratch); *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            line += "\xEF\xBF\xBD";
        else
            line.push_back(*p);
    }
}

// The reasons an index's folder is marked, after its path in the errors
// list: a few in full, then how many more.
void appendIndexReasons(std::string& line, const std::vector<IndexFolderError>& errors, std::string_view folder) {
    constexpr std::size_t Shown = 3;
    const auto [first, last] = indexErrorsOf(errors, folder);
    for (std::size_t i = first; i < last && i < first + Shown; ++i) {
        line += i == first ? " \xE2\x80\x94 " : "; ";
        appendListText(line, indexErrorText(errors[i], uiLanguage).c_str());
    }
    if (last - first > Shown) {
        line += "; +";
        line += groupDigits(last - first - Shown, uiLanguage);
    }
}

// A line of the table. A category's line is bold: the table turns the
// browser's format character on, and only the fixed texts of a category line
// start a column with it (an extension's name follows spaces, where a '@'
// of a file name is plain text).
std::string typeLine(std::uint64_t disk, std::uint64_t apparent, std::uint64_t files, std::uint64_t whole,
                     SizeMode mode, const std::string& name, bool bold) {
    const std::uint64_t shown = mode == SizeMode::Disk ? disk : apparent;
    const std::uint64_t other = mode == SizeMode::Disk ? apparent : disk;
    const std::string b = bold ? "@b" : "";
    std::string line = b + formatSize(shown, uiLanguage) + "\t" + b + formatSize(other, uiLanguage) + "\t" + b +
                       countText(files, CountNoun::Files, uiLanguage) + "\t" + b + shareText(shown, whole) + "\t" + b;
    appendListText(line, name.c_str());
    return line;
}

AnalysisWindow* owner(void* data) { return static_cast<AnalysisWindow*>(data); }

void onRefresh(Fl_Widget*, void* w) { owner(w)->refresh(); }

void onModeChosen(Fl_Widget*, void* w) {
    owner(w)->drill.reset();
    owner(w)->refresh();
}

// A line of the list chosen with a double click or the button.
void openLine(AnalysisWindow* window) {
    if (window->mode() == AnalysisMode::FileTypes)
        window->openTypeLine(window->resultList->value());
    else
        window->showOnMap(window->resultList->value());
}

void onShowButton(Fl_Widget*, void* w) { openLine(owner(w)); }

void onAdminButton(Fl_Widget*, void* w) { owner(w)->scanLineAsAdministrator(owner(w)->resultList->value()); }

void onListEvent(Fl_Widget*, void* w) {
    owner(w)->updateAdminButton();
    // The list reports every release; only a double click brings the entry to the map.
    if (Fl::event() != FL_RELEASE || Fl::event_clicks() == 0) return;
    openLine(owner(w));
}

void hideWindow(Fl_Widget* widget, void*) { widget->hide(); }

std::uint64_t hitSize(const IndexHit& hit, SizeMode by) { return by == SizeMode::Disk ? hit.disk : hit.apparent; }

}  // namespace

IndexQueryJob::~IndexQueryJob() {
    for (Worker& w : workers_) w.shared->progress.stopRequested.store(true);
    for (Worker& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

bool IndexQueryJob::start(const std::filesystem::path& index, const std::string& below, const std::string& query,
                          bool search, const IndexQueryOptions& options) {
    stop();
    reap();
    auto shared = std::make_shared<Shared>();
    try {
        std::thread thread([shared, index, below, query, search, options] {
            // Hits go to the interface thread in batches it takes at its tick.
            const IndexHitSink sink = [&shared](const std::vector<IndexHit>& hits) {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->fresh.insert(shared->fresh.end(), hits.begin(), hits.end());
            };
            IndexQueryResult result;
            try {
                result = search ? searchIndex(index, below, query, options, &shared->progress, sink)
                                : largestInIndex(index, below, options, &shared->progress, sink);
            } catch (const std::exception& e) {
                result = IndexQueryResult{};
                result.error = failureWith(FailureKind::ScanError, index.native(), e.what());
            }
            {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->result = std::move(result);
            }
            shared->finished.store(true, std::memory_order_release);
        });
        workers_.push_back(Worker{std::move(thread), shared});
    } catch (const std::system_error&) {
        return false;
    }
    current_ = std::move(shared);
    return true;
}

void IndexQueryJob::stop() {
    if (!current_) return;
    current_->progress.stopRequested.store(true);
    current_.reset();
}

std::vector<IndexHit> IndexQueryJob::takeFresh() {
    std::vector<IndexHit> fresh;
    if (!current_) return fresh;
    const std::lock_guard<std::mutex> lock(current_->mutex);
    fresh.swap(current_->fresh);
    return fresh;
}

std::optional<IndexQueryResult> IndexQueryJob::takeFinished() {
    if (!current_ || !current_->finished.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<IndexQueryResult> result;
    {
        const std::lock_guard<std::mutex> lock(current_->mutex);
        result = std::move(current_->result);
    }
    current_.reset();
    reap();
    return result;
}

void IndexQueryJob::reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->shared->finished.load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t IndexQueryJob::threads() {
    reap();
    return workers_.size();
}

void mergeIndexHits(std::vector<IndexHit>& hits, std::vector<IndexHit> fresh, bool search, SizeMode by,
                    std::size_t limit) {
    hits.insert(hits.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    if (search) {
        std::sort(hits.begin(), hits.end(), [](const IndexHit& a, const IndexHit& b) { return a.path < b.path; });
    } else {
        std::sort(hits.begin(), hits.end(), [by](const IndexHit& a, const IndexHit& b) {
            const std::uint64_t sa = hitSize(a, by), sb = hitSize(b, by);
            return sa != sb ? sa > sb : a.path < b.path;
        });
    }
    // A database's rows come once; the same path twice would be the same entry.
    hits.erase(std::unique(hits.begin(), hits.end(), [](const IndexHit& a, const IndexHit& b) { return a.path == b.path; }),
               hits.end());
    if (hits.size() > limit) hits.resize(limit);
}

std::vector<NodeId> errorFolders(const Tree& tree, std::size_t limit) {
    std::vector<NodeId> ids;
    if (limit == 0) return ids;
    for (NodeId id = 0; id < nodeCount(tree); ++id) {
        const NodeView node(tree, id);
        if (!node.isDir() || !node.readError()) continue;
        ids.push_back(id);
        if (ids.size() >= limit) break;
    }
    return ids;
}

std::vector<NodeId> analysisResults(const Tree& tree, AnalysisMode mode, const std::string& query,
                                    const SearchIndex* index, std::uint64_t* matches) {
    switch (mode) {
    case AnalysisMode::Search: {
        SearchIndex built;
        if (!index && !query.empty()) built = buildSearchIndex(tree);
        SearchMatches found = searchLargest(tree, index ? *index : built, query, SearchLimit);
        if (matches) *matches = found.count;
        return std::move(found.largest);
    }
    case AnalysisMode::ErrorFolders:
        return errorFolders(tree, ErrorFoldersLimit);
    case AnalysisMode::FileTypes:
    case AnalysisMode::GrewMost:
    case AnalysisMode::RemovedOrShrank:
        return {};  // built by AnalysisWindow from the table or the comparison
    case AnalysisMode::LargestFiles:
        break;
    }
    return largestFiles(tree, LargestFilesCount);
}

void SearchIndexJob::start(const Tree& tree) {
    const Key key = keyOf(tree);
    if (key_ == key) return;
    if (thread_.joinable() && buildingKey_ == key) return;
    stop();
    buildingKey_ = key;
    stop_.store(false);
    done_.store(false);
    built_ = false;
    try {
        thread_ = std::thread([this, shown = &tree] {
            try {
                built_ = buildSearchIndex(*shown, building_, stop_);
            } catch (const std::bad_alloc&) {
                built_ = false;  // no index: the search says it is not ready
                building_ = SearchIndex{};
            }
            done_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread: the search stays unavailable until one can be made.
    }
}

bool SearchIndexJob::take() {
    if (!thread_.joinable() || !done_.load(std::memory_order_acquire)) return false;
    thread_.join();
    if (!built_) return false;
    index_ = std::move(building_);
    building_ = SearchIndex{};
    key_ = buildingKey_;
    return true;
}

const SearchIndex* SearchIndexJob::indexFor(const Tree& tree) const {
    return key_.serial != 0 && key_ == keyOf(tree) ? &index_ : nullptr;
}

void SearchIndexJob::stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
    building_ = SearchIndex{};
}

const SearchIndex* AnalysisWindow::searchIndexFor(const Tree& tree) {
    if (app && nodeCount(tree) >= app->backgroundFrom) {
        indexJob.start(tree);
        return indexJob.indexFor(tree);
    }
    if (searchIndexSerial != tree.serial || searchIndexNodes != nodeCount(tree)) {
        searchIndex = buildSearchIndex(tree);
        searchIndexSerial = tree.serial;
        searchIndexNodes = nodeCount(tree);
    }
    return &searchIndex;
}

void AnalysisWindow::takeIndex() {
    pollIndexQuery();
    continueReveal();
    if (!indexJob.take()) return;
    if (waitingForIndex && shown()) refresh();
}

void AnalysisWindow::hide() {
    indexQuery.stop();
    Fl_Double_Window::hide();
}

void AnalysisWindow::startIndexQuery(const Tree& tree, bool search, const std::string& query) {
    const NodeId centre = app->currentNode < nodeCount(tree) ? app->currentNode : 0;
    IndexQueryOptions options;
    options.limit = search ? SearchLimit : LargestFilesCount;
    options.by = tree.sizeMode;
    indexSearch = search;
    indexBy = tree.sizeMode;
    indexRoot = tree.root.native();
    indexLines = true;
    if (!indexQuery.start(app->shownSource.index, indexPathOf(tree, centre, ""), query, search, options)) {
        statusText = uiText(117);
        return;
    }
    statusText = std::string(uiText(IndexSearchingText)) + "0";
}

void AnalysisWindow::showIndexLines() {
    const int top = resultList->topline();
    const int selected = resultList->value();
    resultList->clear();
    for (const IndexHit& hit : indexHits) {
        std::string line = formatSize(hitSize(hit, indexBy), uiLanguage);
        line.push_back('\t');
        if (indexSearch && hit.isDir) line += uiText(57);
        std::string path = indexRoot;
        if (!hit.path.empty()) {
            if (path.empty() || path.back() != '/') path.push_back('/');
            path += hit.path;
        }
        appendListText(line, path.c_str());
        resultList->add(line.c_str());
    }
    // Lines streaming in keep the place the user scrolled to.
    if (top > 1 && top <= resultList->size()) resultList->topline(top);
    if (selected > 0 && selected <= resultList->size()) resultList->value(selected);
    if (indexHits.empty())
        showButton->deactivate();
    else
        showButton->activate();
    resultList->redraw();
}

void AnalysisWindow::pollIndexQuery() {
    if (!indexQuery.running()) return;
    const std::size_t limit = indexSearch ? SearchLimit : LargestFilesCount;
    std::vector<IndexHit> fresh = indexQuery.takeFresh();
    std::optional<IndexQueryResult> done = indexQuery.takeFinished();
    if (!done && fresh.empty()) return;
    if (done) {
        // The query's own list is the answer; what streamed in was its way there.
        indexHits = std::move(done->hits);
        if (!done->ok && !done->cancelled) {
            statusText = done->error ? failureText(done->error) : std::string("?");
        } else if (indexSearch) {
            statusText = std::string(uiText(55)) + groupDigits(indexHits.size(), uiLanguage);
            if (indexHits.size() >= SearchLimit) statusText += std::string(" ") + uiText(56);
        } else {
            statusText = std::string(uiText(98)) +
                         countText(indexHits.size(), CountNoun::LargestFiles, uiLanguage) + " " + uiText(119);
        }
    } else {
        mergeIndexHits(indexHits, std::move(fresh), indexSearch, indexBy, limit);
        statusText = std::string(uiText(IndexSearchingText)) + groupDigits(indexHits.size(), uiLanguage);
    }
    showIndexLines();
    statusBox->label(statusText.c_str());
    statusBox->redraw();
}

void AnalysisWindow::continueReveal() {
    if (!pendingReveal || !app || app->scanning()) return;
    const Tree* tree = app->tree.get();
    // Another tree came meanwhile (a scan, another index): the hit is not on it.
    if (!tree || app->shownSource.index.empty() || app->shownSource.index != revealIndex) {
        pendingReveal.reset();
        return;
    }
    NodeId deepest = NoNode;
    const NodeId found = indexNodeAt(*tree, *pendingReveal, &deepest);
    if (found != NoNode) {
        pendingReveal.reset();
        app->revealNode(found);
        return;
    }
    if (deepest == NoNode) {
        pendingReveal.reset();
        return;
    }
    // One folder on the way is loaded at a time, each with the loading job
    // the map uses to open a folder; a folder asked for twice did not load.
    const std::string at = indexPathOf(*tree, deepest, "");
    if (isUnloaded(*tree, deepest) && at != revealTried) {
        revealTried = at;
        app->showNode(deepest, true);
        if (app->scanning()) return;
    }
    pendingReveal.reset();
    if (deepest != app->currentNode) app->revealNode(deepest);
    app->statusText = uiText(RevealNotLoadedText);
    app->statusErrorsBegin = app->statusErrorsEnd = 0;
    app->redraw();
}

std::string analysisLine(const Tree& tree, NodeId id, bool markFolders) {
    const NodeView node(tree, id);
    std::string line = totalText(tree, id, node.size());
    line.push_back('\t');
    if (markFolders && node.isDir()) line += uiText(57);
    appendListText(line, nodePath(tree, id).c_str());
    return line;
}

AnalysisWindow::AnalysisWindow(App* owner) : Fl_Double_Window(WindowWidth, WindowHeight), app(owner) {
    size_range(640, 440);

    modeChoice = new ThemedChoice(20, 20, 220, 32);
    modeChoice->box(FL_BORDER_BOX);
    modeChoice->textsize(13);
    modeChoice->labelsize(13);
    modeChoice->callback(onModeChosen, this);

    searchInput = new Fl_Input(252, 20, 390, 32);
    searchInput->box(FL_BORDER_BOX);
    searchInput->textsize(14);
    searchInput->when(FL_WHEN_ENTER_KEY_CHANGED);
    searchInput->callback(onRefresh, this);

    showButton = new SoftButton(654, 20, 186, 32);
    showButton->labelsize(13);
    showButton->callback(onShowButton, this);

    adminButton = new SoftButton(252, 20, 390, 32);
    adminButton->labelsize(13);
    adminButton->callback(onAdminButton, this);
    adminButton->hide();

    resultList = new Fl_Hold_Browser(20, 68, 820, 492);
    resultList->box(FL_BORDER_BOX);
    resultList->textsize(13);
    // Lines are paths: no '@' formatting codes; the tab separates the size column.
    resultList->format_char(0);
    resultList->column_char('\t');
    resultList->when(FL_WHEN_RELEASE_ALWAYS);
    resultList->callback(onListEvent, this);

    statusBox = new Fl_Box(20, 570, 820, 30);
    statusBox->box(FL_NO_BOX);
    statusBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    statusBox->labelsize(13);

    end();
    resizable(resultList);
    callback(hideWindow);

    const std::string items =
        std::string(uiText(48)) + "|" + uiText(49) + "|" + uiText(95) + "|" + uiText(139) + "|" + uiText(GrewMostText) +
        "|" + uiText(RemovedOrShrankText);
    modeChoice->add(items.c_str());
    modeChoice->value(0);
    restyle();
    rescale(uiScale());
}

void AnalysisWindow::rescale(double factor) {
    rescaleWidgets(this, factor);
    size_range(scaled(640), scaled(440));
    setColumns(columnsAreTypes);
}

void AnalysisWindow::setColumns(bool types) {
    columnsAreTypes = types;
    const int* widths = types ? TypeColumnWidths : ColumnWidths;
    columnWidths.clear();
    for (int i = 0; widths[i] != 0; ++i) columnWidths.push_back(scaled(widths[i]));
    columnWidths.push_back(0);
    resultList->column_widths(columnWidths.data());
}

AnalysisWindow::~AnalysisWindow() = default;

AnalysisMode AnalysisWindow::mode() const {
    switch (modeChoice->value()) {
    case 1:
        return AnalysisMode::Search;
    case 2:
        return AnalysisMode::ErrorFolders;
    case 3:
        return AnalysisMode::FileTypes;
    case 4:
        return AnalysisMode::GrewMost;
    case 5:
        return AnalysisMode::RemovedOrShrank;
    default:
        return AnalysisMode::LargestFiles;
    }
}

void AnalysisWindow::setMode(AnalysisMode m) { modeChoice->value(static_cast<int>(m)); }

void AnalysisWindow::restyle() {
    color(palette.background);
    modeChoice->color(palette.surfaceAlt);
    modeChoice->labelcolor(palette.text);
    modeChoice->textcolor(palette.text);
    searchInput->color(palette.surfaceAlt);
    searchInput->textcolor(palette.text);
    searchInput->cursor_color(palette.accent);
    for (SoftButton* button : {showButton, adminButton}) {
        button->color(palette.surfaceAlt);
        button->labelcolor(palette.text);
    }
    resultList->color(palette.surface);
    resultList->textcolor(palette.text);
    resultList->selection_color(palette.hover);
    for (Fl_Scrollbar* bar : {&resultList->scrollbar, &resultList->hscrollbar}) {
        bar->color(palette.surfaceAlt);
        bar->selection_color(palette.border);
        bar->labelcolor(palette.textMuted);
    }
    statusBox->labelcolor(palette.textMuted);
    redraw();
}

void AnalysisWindow::relabel() {
    label(uiText(58));
    const int selected = std::clamp(modeChoice->value(), 0, 5);
    modeChoice->clear();
    const std::string items =
        std::string(uiText(48)) + "|" + uiText(49) + "|" + uiText(95) + "|" + uiText(139) + "|" + uiText(GrewMostText) +
        "|" + uiText(RemovedOrShrankText);
    modeChoice->add(items.c_str());
    modeChoice->value(selected);
    searchInput->tooltip(uiText(51));
    showButton->label(uiText(50));
    adminButton->label(uiText(ScanAsAdminText));
    redraw();
    if (shown()) refresh();
}

void AnalysisWindow::refresh() {
    results.clear();
    resultList->clear();

    const Tree* tree = app ? app->tree.get() : nullptr;
    const AnalysisMode m = mode();
    if (m == AnalysisMode::Search)
        searchInput->activate();
    else
        searchInput->deactivate();
    // The errors list has no query: its action takes the field's place.
    if (m == AnalysisMode::ErrorFolders) {
        searchInput->hide();
        adminButton->show();
    } else {
        adminButton->hide();
        searchInput->show();
    }

    const bool table = m == AnalysisMode::FileTypes && !drill;
    setColumns(table);
    // Paths are never formatted; the table's category lines are bold.
    resultList->format_char(table ? '@' : 0);
    typeRows.clear();
    waitingForIndex = false;
    // Whatever the list shows next, an index query of the last one is not wanted any more.
    indexQuery.stop();
    indexLines = false;
    indexHits.clear();
    // A large tree's names are folded for the search as soon as the window
    // shows it, so that the first keystroke finds them ready.
    const std::string query(searchInput->value() ? searchInput->value() : "",
                            static_cast<std::size_t>(searchInput->size()));
    // A GUFI index: the tree holds only the loaded part, so these two lists
    // come from the whole index below the centre folder.
    if (tree && app && !app->shownSource.index.empty() &&
        (m == AnalysisMode::LargestFiles || m == AnalysisMode::Search)) {
        if (m == AnalysisMode::Search && query.empty()) {
            statusText = uiText(54);
        } else {
            startIndexQuery(*tree, m == AnalysisMode::Search, query);
        }
        statusBox->label(statusText.c_str());
        statusBox->redraw();
        showButton->deactivate();
        resultList->redraw();
        return;
    }
    if (tree && app && nodeCount(*tree) >= app->backgroundFrom) indexJob.start(*tree);
    // An empty query lists nothing, so it needs no index either.
    const SearchIndex* index = tree && m == AnalysisMode::Search && !query.empty() ? searchIndexFor(*tree) : nullptr;
    if (!tree) {
        statusText = uiText(52);
    } else if (m == AnalysisMode::Search && !query.empty() && !index) {
        // The names are still being folded: the search runs when they are (takeIndex).
        waitingForIndex = true;
        statusText = uiText(144);
    } else if (m == AnalysisMode::FileTypes) {
        refreshTypes(*tree);
    } else if (m == AnalysisMode::GrewMost || m == AnalysisMode::RemovedOrShrank) {
        refreshChanges(*tree, m);
    } else {
        std::uint64_t matches = 0;
        results = analysisResults(*tree, m, query, index, &matches);
        // Ids from a list function are ids of this tree; keep only valid ones all the same.
        results.erase(std::remove_if(results.begin(), results.end(),
                                     [tree](NodeId id) { return id >= nodeCount(*tree); }),
                      results.end());
        for (NodeId id : results) {
            std::string line = analysisLine(*tree, id, m == AnalysisMode::Search);
            // An index's folder says why it is marked; the reader kept the reasons.
            if (m == AnalysisMode::ErrorFolders && app && !app->shownSource.index.empty())
                appendIndexReasons(line, app->shownSource.indexErrors, indexPathOf(*tree, id, ""));
            if (app && app->mapReadAsAdministrator(id)) line += std::string(" · ") + uiText(ReadAsAdminText);
            resultList->add(line.c_str());
        }

        const std::string count = groupDigits(results.size(), uiLanguage);
        switch (m) {
        case AnalysisMode::Search:
            // Every match is counted; the list holds the largest of them.
            statusText = query.empty() ? std::string(uiText(54))
                                       : std::string(uiText(55)) + groupDigits(matches, uiLanguage);
            if (matches > SearchLimit) statusText += std::string(" ") + uiText(126);
            break;
        case AnalysisMode::ErrorFolders: {
            // An index's folders not read yet may hold damage of their own:
            // the list is of the folders read, and no "every folder" claim.
            const bool unread = totalNotFinal(*tree, 0);
            statusText = results.empty() && !unread ? std::string(uiText(100)) : std::string(uiText(99)) + count;
            if (results.size() == ErrorFoldersLimit) statusText += std::string(" ") + uiText(56);
            if (unread) statusText += std::string(" · ") + uiText(NotAllReadText);
            break;
        }
        case AnalysisMode::FileTypes:  // refreshTypes and refreshChanges above
        case AnalysisMode::GrewMost:
        case AnalysisMode::RemovedOrShrank:
        case AnalysisMode::LargestFiles:
            statusText = std::string(uiText(98)) + countText(results.size(), CountNoun::LargestFiles, uiLanguage) +
                         " " + uiText(119);
            break;
        }
    }
    // The box keeps a pointer to the label; statusText lives as long as the window.
    statusBox->label(statusText.c_str());
    statusBox->redraw();
    if (results.empty())
        showButton->deactivate();
    else
        showButton->activate();
    updateAdminButton();
    resultList->redraw();
}

void AnalysisWindow::updateAdminButton() {
    const int line = resultList->value();
    // A saved scan or an index has no folder on this machine to read again.
    const bool can = mode() == AnalysisMode::ErrorFolders && app && app->tree && !app->scanning() &&
                     !app->shownSource.fromFile && app->shownSource.index.empty() && line >= 1 &&
                     static_cast<std::size_t>(line) <= results.size();
    if (can)
        adminButton->activate();
    else
        adminButton->deactivate();
}

void AnalysisWindow::scanLineAsAdministrator(int line) {
    updateAdminButton();
    if (!adminButton->active() || line < 1 || static_cast<std::size_t>(line) > results.size()) return;
    app->scanAsAdministrator(results[static_cast<std::size_t>(line) - 1]);
    updateAdminButton();
}

void AnalysisWindow::refreshTypes(const Tree& tree) {
    // The folder at the map's centre, as the map's legend shows it.
    const NodeId folder = app && app->currentNode < nodeCount(tree) ? app->currentNode : 0;
    if (drill) {
        // The back line, then the largest files of the row.
        resultList->add((std::string("‹ ") + uiText(139)).c_str());
        results = largestOfKind(tree, folder, drill->category, drill->wholeCategory ? nullptr : &drill->extension,
                                SearchLimit);
        for (NodeId id : results) resultList->add(analysisLine(tree, id, false).c_str());
        std::string name = fileCategoryName(drill->category, uiLanguage);
        if (!drill->wholeCategory) {
            name += " · ";
            appendListText(name, drill->extension.empty() ? uiText(140) : ("." + drill->extension).c_str());
        }
        statusText = name + " · " + std::string(uiText(98)) +
                     countText(results.size(), CountNoun::LargestFiles, uiLanguage);
        return;
    }
    const std::uint64_t whole = nodeSize(tree, folder);
    // Two sizes side by side cannot be told apart without their names: every
    // column is headed, the measure shown first as in the rows below.
    const bool disk = tree.sizeMode == SizeMode::Disk;
    resultList->add((std::string("@u") + uiText(disk ? 87 : 88) + "\t@u" + uiText(disk ? 88 : 87) + "\t@u" +
                     uiText(FilesHeadingText) + "\t@u" + uiText(ShareHeadingText) + "\t@u" + uiText(TypeHeadingText))
                        .c_str());
    for (const CategoryRows& category : fileTypeTable(tree, folder, tree.sizeMode)) {
        typeRows.push_back({category.category, true, {}});
        resultList->add(typeLine(category.disk, category.apparent, category.files, whole, tree.sizeMode,
                                 fileCategoryName(category.category, uiLanguage), true)
                            .c_str());
        for (const ExtensionRow& row : category.extensions) {
            typeRows.push_back({category.category, false, row.extension});
            const std::string name = row.extension.empty() ? uiText(140) : "." + row.extension;
            resultList->add(
                typeLine(row.disk, row.apparent, row.files, whole, tree.sizeMode, "      " + name, false).c_str());
        }
    }
    statusText = uiText(141);
}

void AnalysisWindow::refreshChanges(const Tree& tree, AnalysisMode m) {
    const TreeComparison* comparison = app ? app->comparison() : nullptr;
    const Tree* baseline = app ? app->baselineTree() : nullptr;
    if (!comparison || !baseline) {
        statusText = uiText(NoComparisonText);
        return;
    }
    const ChangeList changes =
        largestChanges(*comparison, tree, *baseline, tree.sizeMode,
                       m == AnalysisMode::GrewMost ? ChangeDirection::Grew : ChangeDirection::ShrankOrRemoved, SearchLimit);
    for (const ChangeRow& row : changes.rows) {
        // A removed entry has no node on the map (Show on map skips it) and is
        // named by its path in the baseline.
        results.push_back(row.current);
        std::string line = changeText(row.oldBytes(tree.sizeMode), row.newBytes(tree.sizeMode), uiLanguage);
        line.push_back('\t');
        if (row.baseline == NoNode) line += std::string("[") + uiText(NewText) + "] ";
        if (row.current == NoNode) line += std::string("[") + uiText(RemovedTagText) + "] ";
        appendListText(line, (row.current != NoNode ? nodePath(tree, row.current) : nodePath(*baseline, row.baseline)).c_str());
        // A removed folder is one line: how many files went with it.
        if (row.current == NoNode && row.isDir)
            line += " · " + countText(nodeFiles(*baseline, row.baseline), CountNoun::Files, uiLanguage);
        resultList->add(line.c_str());
    }
    const std::string date = shortDate(app->mapComparison() ? app->mapComparison()->time : 0, uiLanguage);
    statusText = std::string(uiText(ChangeTitleText)) + (date.empty() ? "" : std::string(" ") + uiText(SinceText) + " " + date) +
                 " · " + countText(changes.rows.size(), CountNoun::Items, uiLanguage);
}

void AnalysisWindow::openTypeLine(int line) {
    if (line < 1) return;
    if (drill) {
        if (line == 1) {
            drill.reset();
            refresh();
        } else {
            showOnMap(line - 1);
        }
        return;
    }
    // Line 1 is the headings.
    if (line < 2 || static_cast<std::size_t>(line) > typeRows.size() + 1) return;
    drill = typeRows[static_cast<std::size_t>(line) - 2];
    refresh();
}

void AnalysisWindow::showOnMap(int line) {
    if (indexLines) {
        if (line < 1 || static_cast<std::size_t>(line) > indexHits.size()) return;
        if (app && !app->shownSource.index.empty()) {
            pendingReveal = indexHits[static_cast<std::size_t>(line) - 1].path;
            revealIndex = app->shownSource.index;
            revealTried.clear();
        }
        hide();
        if (app) {
            app->show();
            app->take_focus();
        }
        continueReveal();
        return;
    }
    // Without a chosen line the window stays as it is.
    if (line < 1 || static_cast<std::size_t>(line) > results.size()) return;
    // A removed entry is on no map: the window stays.
    if (results[static_cast<std::size_t>(line) - 1] == NoNode) return;
    // revealNode checks the id against the tree it shows now.
    if (app) app->revealNode(results[static_cast<std::size_t>(line) - 1]);
    hide();
    if (app) {
        app->show();
        app->take_focus();
    }
}

}  // namespace dunmere
