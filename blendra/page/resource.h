// Resource identifiers of the mixer's settings page, shared by the code, the
// native resources and the Windows resource script.
#pragma once

#define IDD_BLENDRA_PAGE 102
#define IDS_BLENDRA_PAGE_TITLE 1

#define IDC_BLENDRA_X1 1000
#define IDC_BLENDRA_Y1 1001
#define IDC_BLENDRA_X2 1002
#define IDC_BLENDRA_Y2 1003
#define IDC_BLENDRA_MAIN 1016
