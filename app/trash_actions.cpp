// The two Trash buttons of the status row.
#include "app/app.h"
#include "app/context_menu.h"
#include "text/texts.h"
#include "text/text_ids.h"
#include "widgets/dialogs.h"
#include "widgets/widgets.h"
#include "platform/count_text.h"
#include "platform/shell.h"
#include "platform/volume_text.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace dunmere {

void App::openTrashClicked() {
    reportShellResult(this, openTrash());
}

std::string trashSummaryText(const TrashSummary& summary) {
    std::string text = summary.complete ? std::string() : std::string(uiText(135)) + " ";
    text += countText(summary.items, CountNoun::Items, uiLanguage) + " · " + formatSize(summary.bytes, uiLanguage);
    // What goes, by name: the largest few, then how many others.
    for (std::size_t i = 0; i < summary.largest.size(); ++i) {
        text += i == 0 ? ": " : ", ";
        text += summary.largest[i].name;
        text += " (";
        text += formatSize(summary.largest[i].bytes, uiLanguage);
        text += ')';
    }
    if (summary.items > summary.largest.size() && !summary.largest.empty()) {
        const std::string_view more = uiText(AndMoreText);
        const std::size_t mark = more.find('#');
        if (mark != std::string_view::npos) {
            text += ' ';
            text.append(more.substr(0, mark));
            text += groupDigits(summary.items - summary.largest.size(), uiLanguage);
            text.append(more.substr(mark + 1));
        }
    }
    return text;
}

void App::emptyTrashClicked() {
    if (scanning()) return;
    // The question says what goes for good ("12 items · 3.4 GiB"); counting a
    // huge Trash stops after a moment, and the figures then say "at least".
    std::vector<std::string> roots;
    for (const VolumeInfo& v : volumes)
        if (!v.pseudo && v.capacityKnown) roots.push_back(v.root);
    const TrashSummary summary = summarizeTrashDirectories(
        homeTrashDirectory(), roots, std::chrono::steady_clock::now() + std::chrono::milliseconds(80));
    if (askConfirmation(this, settingsText(20), settingsText(21), trashSummaryText(summary), settingsText(22),
                        uiText(4)) != 1)
        return;
    const ShellResult result = emptyTrash();
    if (result.ok) {
        statusText = settingsText(23);
        if (statusBar) statusBar->redraw();
        redraw();
    }
    // A mount point left in the Trash is named, in the interface language.
    reportShellFailure(this, result);
}

}  // namespace dunmere
