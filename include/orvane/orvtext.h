/** \file
 * Wide-string literals for hosts, the same on both targets: #ORV_TEXT.
 *
 * Every string the filters and the graph take is a zero-terminated UTF-16
 * string of `WCHAR`. On Windows `WCHAR` is `wchar_t`, so a literal is
 * written `L"..."`; natively `WCHAR` is `char16_t`, where `L"..."` does not
 * compile and `u"..."` is needed. `ORV_TEXT("...")` makes the right one for
 * the target, in C and in C++:
 *
 *     filter->lpVtbl->FindPin(filter, ORV_TEXT("Input"), &pin);   // C
 *     watermark->SetText(ORV_TEXT("Camera 1"));                    // C++
 *
 * The platform's own `OLESTR("...")` works on both targets too. Each public
 * header of the filters includes this one. */
#ifndef ORVANE_ORVTEXT_H
#define ORVANE_ORVTEXT_H

#include "orvwin.h"

#ifdef _WIN32
#define ORV_TEXT(s) L##s
#else
/** A `WCHAR` string literal: `ORV_TEXT("Input")` is `u"Input"` natively
 * (`WCHAR` is `char16_t`) and `L"Input"` on Windows (`wchar_t`). The
 * argument must be a narrow string literal. */
#define ORV_TEXT(s) u##s
#endif

#endif
