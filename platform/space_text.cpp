/*
 * Turns a SpaceExplanation into the words and figures the window shows for used space that no file
 * accounts for, using uiText and formatSize in uiLanguage. notInFiles adds three parts with
 * saturation, spaceDetailsText joins labelled parts with " · ", and deletedOpenHint names the
 * first listed process.
 */
#include "platform/space_text.h"

#include <limits>

#include "platform/volume_text.h"
#include "text/text_ids.h"
#include "text/texts.h"

namespace dunmere {

namespace {

// Stops at the largest 64-bit value instead of wrapping, which formatSize prints as more than 16
// EiB; e.g. max−1 plus 5 gives max.
std::uint64_t addSat(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t notInFiles(const SpaceExplanation& e) {
    return addSat(addSat(e.deletedOpen, e.hidden), e.overhead);
}

std::string spaceDetailsText(const SpaceExplanation& e) {
    std::string out = std::string(uiText(DeletedOpenText)) + " " + formatSize(e.deletedOpen, uiLanguage);
    out += std::string(" · ") + uiText(HiddenUnderMountsText) + " ";
    if (e.hiddenKnown)
        out += formatSize(e.hidden, uiLanguage);
    else if (e.hiddenNeedsAdmin)
        out += uiText(NeedsAdminText);
    else
        out += "?";
    if (e.capacityKnown)
        out += std::string(" · ") + uiText(ReservedText) + " " + formatSize(e.reserved, uiLanguage);
    out += " · ";
    if (e.coversVolume)
        out += std::string(uiText(OverheadText)) + " " + formatSize(e.overhead, uiLanguage);
    else
        out += uiText(NotWholeVolumeText);
    return out;
}

std::string deletedOpenHint(const SpaceExplanation& e) {
    std::string out;
    // Only the front process is named, and only when it holds a non-zero amount.
    if (!e.processes.empty() && e.processes.front().disk > 0) {
        std::string name = e.processes.front().name;
        if (name.empty()) name = std::to_string(e.processes.front().pid);
        // Bytes below 0x20 and DEL become spaces, so the name stays on one line.
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        out = uiText(ClosingText);
        out += ' ';
        out += name;
        out += ' ';
        out += uiText(FreesText);
        out += ' ';
        out += formatSize(e.processes.front().disk, uiLanguage);
    }
    if (e.othersMayHold) {
        if (!out.empty()) out += " · ";
        out += uiText(OthersMayHoldText);
    }
    return out;
}

}  // namespace dunmere
