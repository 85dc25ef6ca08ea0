// Native DirectShow declarations: the umbrella of the interface, identifier,
// format, event and result-code headers.
#pragma once

#include "amvideo.h"
#include "control.h"
#include "evcode.h"
#include "oaidl.h"
#include "objidl.h"
#include "ocidl.h"
#include "strmif.h"
#include "uuids.h"
#include "vfwmsgs.h"
