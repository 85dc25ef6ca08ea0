// The page's dialog and title natively, filed with the platform layer for
// the module that holds them (page.rc carries the same on Windows).
#include "page.h"

namespace {

// Describes the settings page as constant data: a group of two position edits for each video above
// a main-input list, wrapped in a child dialog template and registered with the page's title. The
// page's code reaches controls by identifier, so labels and frames can share -1.
const DLGITEMTEMPLATEW kItems[] = {
    {u"BUTTON", -1, u"Video 1", BS_GROUPBOX, 5, 3, 128, 62},
    {u"STATIC", -1, u"start drawing from  X", WS_GROUP, 14, 17, 65, 8},
    {u"EDIT", IDC_BLENDRA_X1, u"", ES_AUTOHSCROLL | WS_TABSTOP, 86, 15, 40, 12},
    {u"STATIC", -1, u"start drawing from Y", WS_GROUP, 14, 33, 63, 8},
    {u"EDIT", IDC_BLENDRA_Y1, u"", ES_AUTOHSCROLL | WS_TABSTOP, 86, 31, 40, 12},
    {u"BUTTON", -1, u"Video 2", BS_GROUPBOX, 140, 3, 128, 62},
    {u"STATIC", -1, u"start drawing from  X", WS_GROUP, 148, 17, 65, 8},
    {u"EDIT", IDC_BLENDRA_X2, u"", ES_AUTOHSCROLL | WS_TABSTOP, 219, 15, 40, 12},
    {u"STATIC", -1, u"start drawing from Y", WS_GROUP, 148, 33, 63, 8},
    {u"EDIT", IDC_BLENDRA_Y2, u"", ES_AUTOHSCROLL | WS_TABSTOP, 219, 31, 40, 12},
    {u"BUTTON", -1, u"", BS_GROUPBOX, 5, 69, 263, 91},
    {u"STATIC", -1, u"Main Input is", WS_GROUP, 64, 94, 46, 8},
    {u"COMBOBOX", IDC_BLENDRA_MAIN, nullptr, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 121, 91,
     48, 52},
};

// Sizes are in dialog units: the lowest frame ends at 69 + 91 = 160, inside the height of 163. The
// item count is derived from kItems, so a new row needs no change here.
const DLGTEMPLATEW kDialog = {WS_CHILD | DS_SETFONT,
                              0,
                              0,
                              277,
                              163,
                              nullptr,
                              u"MS Sans Serif",
                              8,
                              sizeof(kItems) / sizeof(kItems[0]),
                              kItems};

}  // namespace

ORV_DIALOG_RESOURCE(IDD_BLENDRA_PAGE, kDialog);
ORV_STRING_RESOURCE(IDS_BLENDRA_PAGE_TITLE, u"Main Settings");
