/** \file
 * The script stream source for hosts, from C and C++: its class identifier
 * (#CLSID_Cuecaster, where its pin, media type and samples are described),
 * the identifier of its control interface (#IID_IScriptStreamSettings) and
 * the interface itself (IScriptStreamSettings), the limits of a command, and
 * the Windows Media script-stream identifiers and records that its media type
 * carries.
 *
 * A command is two zero-terminated UTF-16 strings, a type (such as "TEXT" or
 * "CAPTION") and a parameter (such as a caption line). The source sends one
 * sample a millisecond; the first one filled after SetScriptCommand carries
 * the command, once. Such a sample holds the type's code units, a zero code
 * unit, the parameter's code units and a zero code unit, and zeros after them
 * to the end of the buffer; its actual length is 2 x (type length + parameter
 * length) + 4 bytes. A sample without a command has actual length 0.
 *
 * The order of IScriptStreamSettings' methods is the contract. In C++ the
 * identifiers are inline variables; in C, define `INITGUID` in one
 * translation unit before including this header to define them there, and
 * call the method through the table,
 * `source->lpVtbl->SetScriptCommand(source, type, param)`. */
#ifndef ORVANE_SCRIPTSTREAM_H
#define ORVANE_SCRIPTSTREAM_H

#include <stddef.h>

#include "orvwin.h"
#include "orvtext.h"

/** Class identifier of the script stream source, "Orvane Script Stream
 * Filter": create it with `CoCreateInstance(CLSID_Cuecaster, NULL,
 * CLSCTX_INPROC_SERVER, IID_IBaseFilter, ...)` and add it to the graph
 * yourself. Library `Cuecaster.dll` (natively `libCuecaster.so`); merit
 * `MERIT_DO_NOT_USE` (0x200000), so graph building never inserts it by itself.
 * Besides the filter's own interfaces it answers IScriptStreamSettings.
 *
 * A source with one output pin, "Out", which offers one media type: major
 * type #WMMEDIATYPE_Script, subtype `GUID_NULL`, format type #WMFORMAT_Script,
 * and as format block a WM_MEDIA_TYPE record (72 bytes in a 32-bit process, 88
 * in a 64-bit one) whose `majortype` is #WMMEDIATYPE_Script, whose
 * `formattype` is #WMFORMAT_Script and whose `pbFormat` points to a
 * WMSCRIPTFORMAT of #WMSCRIPTTYPE_TwoStrings (16 bytes, `cbFormat` 16). That
 * pointer lies in the source's memory: it is meaningful only inside the
 * process and while the source exists, and copies of the type share it. The
 * pin takes any type of major type #WMMEDIATYPE_Script as a proposal
 * (`E_INVALIDARG` otherwise) and refuses to connect with one whose format
 * block lacks that record's `majortype` and `formattype`. It asks for one
 * buffer of #kScriptSampleBytes bytes; an allocator that grants less fails the
 * connection with `E_FAIL`. The registration (`DllRegisterServer`) lists one
 * output pin "Output" with the media type `MEDIATYPE_Video`, subtype null.
 *
 * Samples: one a millisecond, each 10,000 units of 100 ns long; the n-th
 * sample since the source was made, counting from 0, spans n x 10,000 to
 * (n + 1) x 10,000, counted by the source itself (not from the graph's clock),
 * and the count goes on across stops and runs. Every sample is a sync point and a
 * discontinuity and carries no media time. The pace comes from a clock of the
 * source's own, started at its first sample and never offered to the graph;
 * it goes on ticking while the graph is stopped or paused, and the ticks
 * missed are made up afterwards by samples as fast as the graph takes them.
 * The stream never ends by itself. Quality messages are refused (`E_FAIL`).
 *
 * The source writes two lines to the debugger output (`OutputDebugString`):
 * "First sample for script command" at its first sample and "Set TEXT" for
 * every sample that carries a command, whatever its type. Natively they go
 * nowhere unless the environment variable `ORVANE_DEBUG_OUTPUT` is set: `1`
 * writes them to stderr, a path appends them to that file.
 *
 * Value: {37EEBDCE-4BE2-4C8B-93E2-B771B00B8DB0} */
DEFINE_GUID(CLSID_Cuecaster, 0x37EEBDCE, 0x4BE2, 0x4C8B, 0x93, 0xE2, 0xB7, 0x71, 0xB0, 0x0B, 0x8D, 0xB0);
/** Interface identifier of IScriptStreamSettings: ask the source for it with
 * `QueryInterface`.
 *
 * Value: {71280D15-01B9-4C55-B227-62C6E5829F3B} */
DEFINE_GUID(IID_IScriptStreamSettings, 0x71280D15, 0x01B9, 0x4C55, 0xB2, 0x27, 0x62, 0xC6, 0xE5, 0x82, 0x9F,
            0x3B);

/** Major type of script streams, as the Windows Media Format SDK publishes it:
 * the source's media type and the `majortype` of its WM_MEDIA_TYPE record.
 *
 * Value: {73636D64-0000-0010-8000-00AA00389B71} */
DEFINE_GUID(WMMEDIATYPE_Script, 0x73636D64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
/** Format type of script streams, as published: the source's media type's
 * format type and the `formattype` of its WM_MEDIA_TYPE record.
 *
 * Value: {5C8510F2-DEBE-4CA7-BBA5-F07A104F8DFF} */
DEFINE_GUID(WMFORMAT_Script, 0x5C8510F2, 0xDEBE, 0x4CA7, 0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF);
/** Script type of commands made of two strings, a type and a parameter, as
 * published: the WMSCRIPTFORMAT that the source's media type points to.
 *
 * Value: {82F38A70-C29F-11D1-97AD-00A0C95EA850} */
DEFINE_GUID(WMSCRIPTTYPE_TwoStrings, 0x82F38A70, 0xC29F, 0x11D1, 0x97, 0xAD, 0x00, 0xA0, 0xC9, 0x5E, 0xA8,
            0x50);

/** Limits of a command: each string below #kMaxScriptString characters, and
 * type plus parameter at most #kMaxScriptCommand characters, so that both
 * strings with their terminators fit one sample of #kScriptSampleBytes.
 * Characters are UTF-16 code units. */
enum { kMaxScriptString = 260, kMaxScriptCommand = 120, kScriptSampleBytes = 244 };
/** \var kMaxScriptString
 * The source's room for each string of a command, its terminator included:
 * a type or parameter of this many characters or more is refused. */
/** \var kMaxScriptCommand
 * The most characters that type and parameter of one command may have
 * together. */
/** \var kScriptSampleBytes
 * Size in bytes of the source's sample buffer, which a full command with its
 * two terminators fills exactly. */

/* The Windows Media media-type record (the layout of AM_MEDIA_TYPE) that
 * forms the format block of the source's media type, and the script format
 * record it points to. Defining ORV_WM_MEDIA_TYPE_DEFINED before this header
 * leaves them out, for a host that has the records from elsewhere. */
#ifndef ORV_WM_MEDIA_TYPE_DEFINED
#define ORV_WM_MEDIA_TYPE_DEFINED
/** The Windows Media media-type record, laid out as `AM_MEDIA_TYPE`: the
 * format block of the source's media type. The source fills it with zeros and
 * sets the four fields below that have values. */
typedef struct _WMMediaType {
  GUID majortype;            /**< #WMMEDIATYPE_Script */
  GUID subtype;              /**< zero */
  BOOL bFixedSizeSamples;    /**< 0 */
  BOOL bTemporalCompression; /**< 0 */
  ULONG lSampleSize;         /**< 0 */
  GUID formattype;           /**< #WMFORMAT_Script */
  IUnknown* pUnk;            /**< null */
  ULONG cbFormat;            /**< 16, the size of the WMSCRIPTFORMAT */
  BYTE* pbFormat;            /**< the source's WMSCRIPTFORMAT, valid while the source exists */
} WM_MEDIA_TYPE;

/** The script format record that the source's WM_MEDIA_TYPE points to. */
typedef struct _WMScriptFormat {
  GUID scriptType; /**< #WMSCRIPTTYPE_TwoStrings */
} WMSCRIPTFORMAT;
#endif

#ifdef __cplusplus
#define ORV_SCRIPTSTREAM_ASSERT(cond, what) static_assert(cond, what)
#else
#define ORV_SCRIPTSTREAM_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* A full command and its two terminators fill one sample exactly. */
ORV_SCRIPTSTREAM_ASSERT(sizeof(WCHAR) == 2, "UTF-16 code units");
ORV_SCRIPTSTREAM_ASSERT((kMaxScriptCommand + 2) * sizeof(WCHAR) == kScriptSampleBytes,
                        "script sample layout");

/* The layout of AM_MEDIA_TYPE on each architecture: 72 bytes with 4-byte
 * pointers; 88 with 8-byte ones, padded before pUnk and before pbFormat. */
ORV_SCRIPTSTREAM_ASSERT(sizeof(WMSCRIPTFORMAT) == 16, "WMSCRIPTFORMAT layout");
ORV_SCRIPTSTREAM_ASSERT(offsetof(WM_MEDIA_TYPE, subtype) == 16 &&
                            offsetof(WM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
                            offsetof(WM_MEDIA_TYPE, bTemporalCompression) == 36 &&
                            offsetof(WM_MEDIA_TYPE, lSampleSize) == 40 &&
                            offsetof(WM_MEDIA_TYPE, formattype) == 44,
                        "WM_MEDIA_TYPE layout");
ORV_SCRIPTSTREAM_ASSERT(sizeof(void*) == 4
                            ? sizeof(WM_MEDIA_TYPE) == 72 && offsetof(WM_MEDIA_TYPE, pUnk) == 60 &&
                                  offsetof(WM_MEDIA_TYPE, cbFormat) == 64 &&
                                  offsetof(WM_MEDIA_TYPE, pbFormat) == 68
                            : sizeof(WM_MEDIA_TYPE) == 88 && offsetof(WM_MEDIA_TYPE, pUnk) == 64 &&
                                  offsetof(WM_MEDIA_TYPE, cbFormat) == 72 &&
                                  offsetof(WM_MEDIA_TYPE, pbFormat) == 80,
                        "WM_MEDIA_TYPE layout for the pointer size");
#ifdef __cplusplus
/* In C++, also against the platform's AM_MEDIA_TYPE itself. */
static_assert(sizeof(WM_MEDIA_TYPE) == sizeof(AM_MEDIA_TYPE) &&
                  offsetof(WM_MEDIA_TYPE, pUnk) == offsetof(AM_MEDIA_TYPE, pUnk) &&
                  offsetof(WM_MEDIA_TYPE, cbFormat) == offsetof(AM_MEDIA_TYPE, cbFormat) &&
                  offsetof(WM_MEDIA_TYPE, pbFormat) == offsetof(AM_MEDIA_TYPE, pbFormat),
              "WM_MEDIA_TYPE has the layout of the platform's AM_MEDIA_TYPE");
#endif
#undef ORV_SCRIPTSTREAM_ASSERT

/** \interface IScriptStreamSettings
 * The script stream source's control interface (#IID_IScriptStreamSettings;
 * the source is #CLSID_Cuecaster): hands it the next command to send. Its one
 * method follows those of `IUnknown`, in slot 3; `QueryInterface`, `AddRef`
 * and `Release` are those of the source (of its controlling object when it is
 * aggregated). The source may be steered from any thread (its class is
 * registered with the threading model "Both"). */

/** \fn HRESULT IScriptStreamSettings::SetScriptCommand
 * Hands the source the command for its next sample. The source holds one
 * pending command: the first sample it fills after the call carries it, once,
 * and a later call before that replaces it (also with a command that is not
 * sent, so a call with an empty string cancels one that has not gone out). A
 * command with an empty type or parameter is kept but never sent. Hand a
 * command over only once the one before it has gone out in a sample (read
 * the samples downstream), and queue the rest yourself. Neither string is
 * examined beyond its length.
 * \param type the command's type, such as "TEXT" or "CAPTION": a
 *   zero-terminated UTF-16 string of fewer than #kMaxScriptString characters.
 * \param param the command's parameter, such as a caption line: a
 *   zero-terminated UTF-16 string of fewer than #kMaxScriptString characters;
 *   with \p type at most #kMaxScriptCommand characters.
 * \retval S_OK the command is pending.
 * \retval E_POINTER \p type or \p param is null.
 * \retval E_INVALIDARG a string of #kMaxScriptString characters or more, or
 *   a command of more than #kMaxScriptCommand characters in all, which would
 *   not fit one sample; the pending command stays.
 * \retval E_UNEXPECTED the source could not set up its pin when it was made.
 * \par Thread
 * Any. The source's lock is held only to copy the strings, never while its
 * stream waits: the call never waits for a sample.
 * \par Takes effect
 * At the next sample the source fills: while the graph runs, within a
 * millisecond or two; while it is stopped or paused, in the first sample
 * after it runs again (a command handed over before the first run goes out in
 * the very first sample, at time 0). */

/* The methods after those of IUnknown, in slot order. */
#define ORV_SCRIPTSTREAM_METHODS(M, This) \
  /* 3 */ M(SetScriptCommand, (This const WCHAR* type, const WCHAR* param))

#ifdef __cplusplus

#define ORV_SCRIPTSTREAM_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_SCRIPTSTREAM_CXX_THIS

interface IScriptStreamSettings : public IUnknown {
  ORV_SCRIPTSTREAM_METHODS(ORV_SCRIPTSTREAM_CXX, ORV_SCRIPTSTREAM_CXX_THIS)

 protected:
  ~IScriptStreamSettings() = default;
};

#undef ORV_SCRIPTSTREAM_CXX
#undef ORV_SCRIPTSTREAM_CXX_THIS

#else /* C */

typedef struct IScriptStreamSettings IScriptStreamSettings;
#define ORV_SCRIPTSTREAM_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_SCRIPTSTREAM_C_THIS IScriptStreamSettings* This,
typedef struct IScriptStreamSettingsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IScriptStreamSettings* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IScriptStreamSettings* This);
  ULONG(STDMETHODCALLTYPE* Release)(IScriptStreamSettings* This);
  ORV_SCRIPTSTREAM_METHODS(ORV_SCRIPTSTREAM_C, ORV_SCRIPTSTREAM_C_THIS)
} IScriptStreamSettingsVtbl;
#undef ORV_SCRIPTSTREAM_C
#undef ORV_SCRIPTSTREAM_C_THIS

struct IScriptStreamSettings {
  const IScriptStreamSettingsVtbl* lpVtbl;
};

#endif

#endif
