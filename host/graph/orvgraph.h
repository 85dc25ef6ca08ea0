// The native DirectShow runtime: the filter graph manager (CLSID_FilterGraph),
// the filter mapper (CLSID_FilterMapper2) and the system reference clock
// (CLSID_SystemClock), registered with CoRegisterClassObject as soon as the
// orvgraph library is loaded, so that CoCreateInstance finds them in every
// process that links it.
#pragma once

#include "orvwin.h"

// Registers the three classes if that has not happened yet; S_OK once they
// are registered. Loading the library already does it: programs call this
// only to make the dependency explicit (or after revoking the classes).
ORV_API HRESULT OrvGraphRegisterClasses(void);

// The registry key under HKEY_CLASSES_ROOT that holds a category's filters:
// "CLSID\{category}\Instance".
#define ORVGRAPH_INSTANCE_KEY_FORMAT "CLSID\\%s\\Instance"

// The category under which RegisterFilter files categories themselves.
DEFINE_GUID(CLSID_ActiveMovieCategories, 0xDA4E3DA0, 0xD07D, 0x11D0, 0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
