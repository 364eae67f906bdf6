// The two Trash buttons of the status row.
#include "app/app.h"
#include "app/context_menu.h"
#include "text/texts.h"
#include "map/dialogs.h"
#include "map/widgets.h"
#include "platform/shell.h"

namespace dunmere {

void App::openTrashClicked() {
    reportShellResult(this, openTrash());
}

void App::emptyTrashClicked() {
    if (scanning()) return;
    // The detail repeats the button's tooltip so the user sees what was clicked.
    if (askConfirmation(this, settingsText(20), settingsText(21), settingsText(18), settingsText(22), uiText(4)) != 1)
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
