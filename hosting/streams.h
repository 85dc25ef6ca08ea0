// The filter class kit, the one include of the filters: COM object and
// class-factory bases, media types, filters, pins, allocators, transform and
// source filters, the reference clock, the seeking pass-through, stream
// persistence, property pages and wide strings.
//
// Each overridable says in one line what the kit calls it for, the calling
// thread ("host": a thread of the application or the graph manager;
// "streaming": the upstream thread that delivers samples to an input;
// "worker": a source pin's own thread; "any"), the lock held when it is
// called ("filter lock": the lock the filter gave its base and its pins;
// "no lock"; "any lock": held or not; "takes": the kit's version takes it),
// its default, and "required" when a filter must supply it. Each lock says
// where it is declared what it guards, who takes it and in which order.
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
#include "widestring.h"
