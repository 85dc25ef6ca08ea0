// The filter class kit, the one include of the filters: COM object and
// class-factory bases, media types, filters, pins, allocators, transform and
// source filters, the reference clock, the seeking pass-through, stream
// persistence and property pages.
#pragma once

#include "allocator.h"
#include "basics.h"
#include "clock.h"
#include "filter.h"
#include "mediatype.h"
#include "persist.h"
#include "proppage.h"
#include "seeking.h"
#include "source.h"
#include "sync.h"
#include "transform.h"
#include "unknown.h"
