#pragma once
// Names for the interface texts of text/texts.cpp that are read in more than
// one place. The numbers are the texts' ids.

namespace dunmere {

enum UiTextId : int {
    // Comparing with a baseline.
    ColourByChangeText = 145,
    MonthsText,           // "Jan|Feb|…": the month names, '|' between them
    SinceText,            // "since" in "+1.2 GiB since 3 Dec"
    NewText,
    GrewText,
    ShrankText,
    UnchangedText,
    NotComparedText,
    RemovedSinceText,     // "Removed since" in "Removed since 3 Dec: 12 items · 4.3 GiB"
    NoComparisonText,
    CompareFileText,      // "Compare with a scan file…"
    ChangeTitleText,      // the legend's title
    CompareTooltipText,
    // Hard links.
    CountedAtText,        // "size counted at" in "hard link · size counted at …/Backups/archive.tar"
    // The start screen.
    HomeFolderText,
    RecentScanText,       // "last scan" before its date
    StartTitleText,       // the start screen's heading over its places
    // History.
    HistoryFailedText,    // "Could not keep the scan in the history"
    CompareWithText,
    GrewMostText,         // the analysis window's modes of a comparison
    RemovedOrShrankText,
    ComparedPartText,     // a baseline of another root: "only the common part is compared"
    RescanNowText,
    OpenedFromHistoryText,
    NoCommonPartText,
    // A GUFI index in the window.
    IndexSearchingText,   // "Searching the index…" before the count so far
    SavedScanNoteText,    // the context menu's last line for a saved scan
    IndexNoteText,        // the same for an index
    ScanLiveText,         // "Scan this folder live"
    IndexFilterText,      // Ctrl+O's chooser: the filter that picks an index's db.db
    OpenIndexTitleText,   // the title of the index folder chooser
    RevealNotLoadedText,  // Show on map stopped at the deepest loaded folder
    // Back and Forward across scans: how the map came back.
    FromMemoryText,
    ScannedAgainText,
    // The used space the files do not explain (the volume's root).
    NotInFilesText,       // the card's row and the legend's entry
    DeletedOpenText,      // "Deleted but still open"
    HiddenUnderMountsText,
    ReservedText,
    OverheadText,         // "File system overhead and unexplained"
    NeedsAdminText,       // after a figure that cannot be known without root
    ClosingText,          // "closing" <program> "frees" <size>
    FreesText,
    OthersMayHoldText,    // other users' programs could not be looked into
    NotWholeVolumeText,   // the scan did not start at the volume's root
    ScanAsAdminText,      // a folder the walk could not read: "Scan with administrator rights"
    // The change legend's row for new items, capitalised like its other rows.
    NewLegendText,
    // An index whose folders are not all read yet.
    AtLeastText,          // before a total that is not final: "at least 4.02 MiB"
    NotAllReadText,       // the status line's note
    TypesNotReadText,     // the type legend's row for folders not read yet
    ReadAsAdminText,      // the mark of a folder read that way, for as long as its tree is shown
    SpliceFileText,       // a scan file of a folder inside the map on display: the question
    SpliceInPlaceText,    // its buttons: put it in place of the folder,
    OpenAsMapText,        // or open it as a map of its own
    // The file types table's column headings (with "On disk" and "Apparent size").
    FilesHeadingText,
    ShareHeadingText,
    TypeHeadingText,
    AndMoreText,          // "and # more" after the largest names: '#' is the count
    RemovedTagText,       // "[removed]" before a path in a list of changes
    UiTextEnd
};

}  // namespace dunmere
