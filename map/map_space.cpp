// The card's "Not in files" row: the used space of the volume that no file on
// the map stands for, shown under the centre's contents when the centre is
// the scanned volume's root.
#include <FL/fl_draw.H>

#include <string>

#include "map/map.h"
#include "map/map_geometry.h"
#include "platform/space_text.h"
#include "platform/volume_text.h"
#include "text/text_ids.h"
#include "text/texts.h"
#include "widgets/fonts.h"
#include "widgets/palette.h"

namespace dunmere {

const SpaceExplanation* Map::centreSpace() const {
    if (!owner_ || owner_->mapCenter() != 0 || !owner_->mapTree()) return nullptr;
    return owner_->mapSpace();
}

const SpaceExplanation* Map::volumeSpace() const {
    const SpaceExplanation* space = centreSpace();
    return space && space->coversVolume ? space : nullptr;
}

void Map::drawSpaceRow(const SpaceExplanation& space, int ry) {
    using namespace mapgeo;
    const Card card = cardFor(lw());
    const int cardX = chartRight_ + CardTextX, textX = chartRight_ + RowTextX;
    fl_color(palette.capacityUsed);
    fl_pie(cardX, ry + RowDotY, RowDotSize, RowDotSize, 0, 360);
    const std::string title =
        std::string(uiText(NotInFilesText)) + " · " + formatSize(notInFiles(space), uiLanguage);
    drawTextClipped(title.c_str(), textX, ry, card.nameWidth, RowNameHeight, 14, palette.text);
    // What a user can act on first: the program to close; else what is left
    // unexplained.
    std::string line = deletedOpenHint(space);
    if (line.empty()) line = std::string(uiText(OverheadText)) + " " + formatSize(space.overhead, uiLanguage);
    drawTextClipped(line.c_str(), textX, ry + RowLineY, card.textWidth, RowLineHeight, 12, palette.textMuted);
}

}  // namespace dunmere
