/** \file
 * The video mixer for hosts, from C and C++: its class identifier
 * (#CLSID_BlendraFilter, where the mixer's pins, media types and frames are
 * described), that of its settings page (#CLSID_BlendraFilterProperties), the
 * identifier of its control interface (#IID_IBlendra) and the interface itself
 * (IBlendra) with its settings block (BlendraSettings), and the event the
 * mixer posts (#EC_MIXED_FRAME).
 *
 * The order of IBlendra's methods is the contract. In C++ the identifiers are
 * inline variables; in C, define `INITGUID` in one translation unit before
 * including this header to define them there, and call the methods through
 * the table, `mixer->lpVtbl->SetOutputSize(mixer, 1280, 720)`. */
#ifndef ORVANE_BLENDRAFILTER_H
#define ORVANE_BLENDRAFILTER_H

#include "orvwin.h"
#include "orvtext.h"

/** Class identifier of the video mixer, "Orvane Video Mixer": create it with
 * `CoCreateInstance(CLSID_BlendraFilter, NULL, CLSCTX_INPROC_SERVER,
 * IID_IBaseFilter, ...)` and add it to the graph yourself. Library
 * `BlendraFilter.dll` (natively `libBlendraFilter.so`); merit
 * `MERIT_DO_NOT_USE` (0x200000), so graph building never inserts it by itself.
 * Besides the filter's own interfaces it answers IBlendra and
 * `ISpecifyPropertyPages` (one page, #CLSID_BlendraFilterProperties); it does
 * not offer `IPersistStream`: its settings live as long as the filter.
 *
 * It mixes two uncompressed 24-bit RGB inputs into one 24-bit RGB output of
 * the size the host sets (IBlendra::SetOutputSize). Its pins, in the order
 * the filter lists them:
 * - "OutStream", the output, offers one type: `MEDIATYPE_Video`,
 *   `MEDIASUBTYPE_RGB24`, `FORMAT_VideoInfo`, a `VIDEOINFOHEADER` of the output
 *   size W x H (`biHeight` positive: bottom-up rows), 24 bits, `BI_RGB`, no
 *   frame rate; fixed-size samples of S(W) x H bytes, S(W) being 3 x W rounded
 *   up to a multiple of 4. It asks for one buffer of that size: an allocator
 *   that grants less fails the connection with `E_FAIL`. It takes any video
 *   type whose format block is a 24-bit `VIDEOINFOHEADER` (`E_FAIL` for other
 *   major types, `E_UNEXPECTED` for other formats).
 * - "DesktopVideo", the input Video 1, takes any type whose format block is a
 *   `VIDEOINFOHEADER` with `biHeight` 0 or more (bottom-up), `BI_RGB` and 24
 *   bits, rows padded to a multiple of 4 bytes; the major type and subtype
 *   are not looked at. Anything else: `VFW_E_TYPE_NOT_ACCEPTED`.
 * - "CamVideo", the input Video 2, takes the same.
 *
 * The registration (`DllRegisterServer`) lists a pin "Input" and a pin
 * "Output", each with one media type whose major type and subtype are null.
 *
 * Each output frame starts black; then comes the background picture
 * (IBlendra::SetBackgroundImage), stretched over the whole frame; then the
 * input that is not the main one and last the main one
 * (BlendraSettings::mainInput), each as its latest frame, unscaled, at its
 * position, cut at the output's edges and, when its key is on
 * (IBlendra::SetChromaKey), without the pixels near its key colour. Video 1
 * is not drawn while its frames are 16 x 16 pixels or smaller, Video 2 while
 * they are 16 pixels or less wide or high.
 *
 * One input drives the output: each of its samples, as it arrives, makes one
 * output frame that carries its start and stop times (a sample without times
 * repeats the last ones), showing the other input's latest frame. The mixer
 * chooses it whenever an input connects or disconnects: a connected input
 * alone drives; of two, the one whose connection type has the shorter
 * `AvgTimePerFrame` (the higher frame rate), Video 2 on a tie; a period below
 * 0 or above ten seconds makes its input drive, Video 2's rule applied last.
 * Frames are composed and delivered on a thread of the mixer's own, started
 * when the filter leaves the stopped state with an input connected and ended
 * by the stop, or by itself when it finds no output buffer (the output not
 * connected): connect the inputs and the output before running. Driving
 * samples that come while a frame is being composed are coalesced (the next
 * frame shows the newest), and each delivered frame is announced with
 * #EC_MIXED_FRAME. The output samples are sync points without media times.
 * After a stop the inputs' latest frames are kept: the first frames after a
 * restart show them until new ones come.
 *
 * The inputs' `Receive` always succeeds; their end of stream, new segments and
 * flushes are not passed downstream, and the output never signals an end of
 * stream: the host stops the graph. Seeking (`IMediaSeeking`,
 * `IMediaPosition` on the output pin) passes upstream through "DesktopVideo"
 * only. An input may be reconnected while the graph runs (`IPinConnection`).
 * Quality messages from downstream are ignored.
 *
 * Value: {6B5F9013-38E3-4A9D-9937-1F5E653A575E} */
DEFINE_GUID(CLSID_BlendraFilter, 0x6B5F9013, 0x38E3, 0x4A9D, 0x99, 0x37, 0x1F, 0x5E, 0x65, 0x3A, 0x57, 0x5E);
/** Interface identifier of IBlendra: ask the mixer for it with
 * `QueryInterface`.
 *
 * Value: {21AE004D-EA13-4E10-B5DF-A9617082333F} */
DEFINE_GUID(IID_IBlendra, 0x21AE004D, 0xEA13, 0x4E10, 0xB5, 0xDF, 0xA9, 0x61, 0x70, 0x82, 0x33, 0x3F);
/** Class identifier of the mixer's settings page, "Orvane Video Mixer Filter
 * Properties", registered by the mixer's library and listed by its
 * `ISpecifyPropertyPages::GetPages`; show it in the platform's property frame
 * (`OleCreatePropertyFrame`). The page, titled "Main Settings", shows the
 * column and the row (counted from the bottom) of Video 1's and Video 2's
 * bottom-left pixel and applies what is typed through IBlendra::SetSettings,
 * giving the sizes and the main input back unchanged. Text that is not a
 * number counts as 0, a number followed by other characters as the number,
 * and a number beyond the 32-bit range as the nearest limit. Its "Main Input
 * is" list shows the two inputs but is not read.
 *
 * Value: {7833AF92-53B9-4AF2-98CF-B57EB867E636} */
DEFINE_GUID(CLSID_BlendraFilterProperties, 0x7833AF92, 0x53B9, 0x4AF2, 0x98, 0xCF, 0xB5, 0x7E, 0xB8, 0x67,
            0xE6, 0x36);

/** Event code the mixer posts to the graph (1124) after each output frame it
 * delivered, both parameters 0; the host reads it with the graph manager's
 * `IMediaEventEx::GetEvent`. None is posted when the filter is not in a graph.
 * The mixer coalesces driving samples that come while it composes a frame: a
 * host that needs exactly one output frame per driving sample delivers the
 * next driving sample only after the event of the previous one. */
#define EC_MIXED_FRAME 0x464

/** The longest frame period (100 ns units: ten seconds) by which an input is
 * ranked for driving; a longer one, or one below 0, makes its input drive. */
#define BLENDRA_LONGEST_PERIOD 100000000

/** The input whose samples make the mixer's output frames, as the filter
 * itself chooses it: the connected one alone; of two, the one with the
 * shorter frame period (the higher rate), input 2 on a tie, input 1 when its
 * period is out of range (below 0 or above #BLENDRA_LONGEST_PERIOD), and
 * input 2 when its own is, which wins. A pure function, callable from any
 * thread, for hosts that pace the inputs themselves.
 * \param connected1 Whether input 1 ("DesktopVideo") is connected.
 * \param period1 Input 1's frame period (AvgTimePerFrame of its format), 100 ns units.
 * \param connected2 Whether input 2 ("CamVideo") is connected.
 * \param period2 Input 2's frame period, 100 ns units.
 * \return 1 or 2, the driving input; 0 with neither connected. */
static inline int BlendraDrivingInput(BOOL connected1, LONGLONG period1, BOOL connected2, LONGLONG period2) {
  int driving;
  if (!connected1 || !connected2) return connected1 ? 1 : connected2 ? 2 : 0;
  driving = period1 >= period2 ? 2 : 1;
  if (period1 < 0 || period1 > BLENDRA_LONGEST_PERIOD) driving = 1;
  if (period2 < 0 || period2 > BLENDRA_LONGEST_PERIOD) driving = 2;
  return driving;
}

/** The mixer's nine settings, in the order of IBlendra::GetSettings and
 * IBlendra::SetSettings: nine 32-bit signed values. Input 1 (Video 1) is the
 * pin "DesktopVideo", input 2 (Video 2) the pin "CamVideo". A picture's
 * position is that of its bottom-left pixel in the output, the column from the
 * left and the row from the bottom, in pixels; a negative value counts as 0
 * (the picture is drawn from the edge, not moved past it). Rows that would
 * lie at or above the top are not drawn. A picture that overhangs the right
 * edge is moved left to meet it when its key is off, and cut there when its
 * key is on. A new mixer has 0, 0, 300, 300, 0, 0, 800, 600, 1. */
typedef struct BlendraSettings {
  int x1, y1, width1, height1;
  int x2, y2, width2, height2;
  int mainInput;
} BlendraSettings;
/** \var BlendraSettings::x1
 * Column of Video 1's bottom-left pixel. */
/** \var BlendraSettings::y1
 * Row of Video 1's bottom-left pixel, counted from the bottom. */
/** \var BlendraSettings::width1
 * A stored value, not used in drawing; IBlendra::SetSettings rounds it up to a
 * multiple of 4. */
/** \var BlendraSettings::height1
 * A stored value, not used in drawing. */
/** \var BlendraSettings::x2
 * Column of Video 2's bottom-left pixel. */
/** \var BlendraSettings::y2
 * Row of Video 2's bottom-left pixel, counted from the bottom. */
/** \var BlendraSettings::width2
 * A stored value, not used in drawing; IBlendra::SetSettings rounds it up to a
 * multiple of 4. */
/** \var BlendraSettings::height2
 * A stored value, not used in drawing. */
/** \var BlendraSettings::mainInput
 * The input drawn on top: 1 Video 1, 2 Video 2; any other value draws
 * neither input (only the background, or black). */

/** \interface IBlendra
 * The video mixer's control interface (#IID_IBlendra; the mixer is
 * #CLSID_BlendraFilter): where each input is drawn and which one lies on top,
 * the output size, the background picture, the inputs' chroma keys, and
 * copies of the inputs' latest frames. Its methods follow those of `IUnknown`
 * in the order listed here, from slot 3 on, which is the contract;
 * `QueryInterface`, `AddRef` and `Release` are those of the mixer (of its
 * controlling object when it is aggregated).
 *
 * Conventions: integers are 32-bit signed; input 1 is Video 1, the pin
 * "DesktopVideo", input 2 is Video 2, the pin "CamVideo"; pictures are 24-bit
 * bottom-up (the first row in memory is the bottom row), 3 bytes a pixel in
 * the order blue, green, red, each row padded to a multiple of 4 bytes;
 * positions are pixels, columns counted from the left and rows from the bottom
 * of the output; a path is a zero-terminated wide string (natively `WCHAR` is
 * `char16_t`: `ORV_TEXT("...")`, see orvtext.h), a null pointer counting as empty. No
 * method checks the range of its values: each says what the mixer does with
 * values outside the useful range.
 *
 * Threads: the mixer may be steered from any thread (its class is registered
 * with the threading model "Both"), at any time, also while the graph runs.
 * SetSettings, CopyInputFrame and SetBackgroundImage take the mixer's data
 * lock, which its own thread holds for the whole of a frame (from waiting for
 * an output buffer to the delivery downstream) and each input holds while it
 * stores a sample: they wait for the frame in progress, and a frame waits for
 * them. GetSettings, SetOutputSize and SetChromaKey take no lock: each value
 * is read and written whole, and a frame being composed may see some values of
 * a call and not others. A change takes effect from the next frame composed.
 * Nothing is saved: every new mixer starts from the values given with each
 * method. */

/** \fn HRESULT IBlendra::GetSettings
 * Reads the nine settings. A new mixer gives 0, 0, 300, 300, 0, 0, 800, 600, 1.
 * \param[out] settings where the nine values are written, in the order of
 *   BlendraSettings.
 * \retval S_OK the settings are written.
 * \retval E_POINTER \p settings is null.
 * \par Thread
 * Any; takes no lock and never waits. Each value is read whole, but during a
 * SetSettings on another thread some may be old and some new. */

/** \fn HRESULT IBlendra::SetSettings
 * Sets all nine settings at once (BlendraSettings tells what each does),
 * storing them without a check, then rounds \p width1 and \p width2 up to a
 * multiple of 4 by the remainder with its sign: 5 becomes 8, 301 becomes 304,
 * -1 becomes 4, -5 becomes 0. To change some, read the others with
 * GetSettings first.
 * \param x1 column of Video 1's bottom-left pixel.
 * \param y1 row of Video 1's bottom-left pixel, from the bottom.
 * \param width1 a stored value, not used in drawing.
 * \param height1 a stored value, not used in drawing.
 * \param x2 column of Video 2's bottom-left pixel.
 * \param y2 row of Video 2's bottom-left pixel, from the bottom.
 * \param width2 a stored value, not used in drawing.
 * \param height2 a stored value, not used in drawing.
 * \param mainInput the input drawn on top: 1 or 2; any other value draws
 *   neither.
 * \retval S_OK always.
 * \par Thread
 * Any; waits for the frame being composed.
 * \par Takes effect
 * From the next frame composed. */

/** \fn HRESULT IBlendra::SetOutputSize
 * Sets the size of the output frames. The output pin offers its one media type
 * with this size, and the output's buffer is allocated for it, when the output
 * is connected: call it before connecting the output (641 x 480 gives rows of
 * 1,924 bytes and samples of 1,924 x 480 bytes). A new mixer has 0 x 0, which
 * makes a type of 0 x 0. Changed while the output is connected, it changes
 * what is drawn (never beyond the negotiated buffer) but not the media type:
 * reconnect the output to change that. The background picture is made again
 * for a new size at the next frame.
 * \param width width in pixels, 1 or more.
 * \param height height in pixels, 1 or more.
 * \retval S_OK always; the values are stored without a check.
 * \par Thread
 * Any; takes no lock and never waits.
 * \par Takes effect
 * For the media type, at the output's next connection; for drawing, from the
 * next frame composed. */

/** \fn HRESULT IBlendra::SetBackgroundImage
 * Names the picture drawn behind both inputs: a BMP, JPEG or GIF file (of a
 * GIF its first image), decoded once and stretched over the whole output frame
 * without keeping its aspect ratio (a picture that would grow along one axis
 * and shrink along the other is stretched in two steps, the height first).
 * - A new path is checked first: a file that cannot be opened for reading (or
 *   that another program holds open for writing) is refused with `E_FAIL` and
 *   nothing changes. Then it is decoded at once, or, while the output size is
 *   0 x 0, at the first frame after SetOutputSize (a failure then shows only
 *   as a black background).
 * - A file that opens but does not decode gives `E_FAIL`, and the background
 *   is black from then on until another path is set.
 * - The path already set reloads nothing, even when the file has changed; an
 *   empty path turns the background off (each frame then starts black), and
 *   setting the old path again after that decodes it anew.
 * \param path the picture's path, a zero-terminated wide string; null counts
 *   as empty.
 * \retval S_OK the background is set (or turned off, or already was this
 *   path, or waits for the output size).
 * \retval E_FAIL the file cannot be opened (nothing changed), or it does not
 *   decode into a picture of the output size (the background is black).
 * \retval E_OUTOFMEMORY there was no memory for the path or the picture.
 * \par Thread
 * Any. The decoding and stretching run on the calling thread with the data
 * lock held: the next output frame waits for them, and so do the inputs.
 * \par Takes effect
 * From the next frame composed. */

/** \fn HRESULT IBlendra::Reserved1
 * Has no effect; the slot is kept for the order of those after it.
 * \param reserved ignored; pass null.
 * \retval S_OK always. */

/** \fn HRESULT IBlendra::CopyInputFrame
 * Gives an input's latest frame and its size. The frame is the start of the
 * input's last sample buffer as it arrived: bottom-up rows of S(w) bytes (3 x w
 * rounded up to a multiple of 4), of which w x h x 3 bytes are copied, never
 * more than the sample held. For widths that are a multiple of 4 that is the
 * whole picture; for others the rows keep their filler bytes and the copy
 * ends before the top rows' last bytes. Before an input's first sample its
 * size is 0 x 0 and nothing is copied. The size is that of the input pin's
 * format when its frame store was made (a new size makes a new store at the
 * next sample). A host calls it twice: first with a null \p buffer for the
 * size, then with a buffer of w x h x 3 bytes.
 * \param input 1 for Video 1, 2 for Video 2; any other value writes nothing.
 * \param[out] width the frame's width w in pixels.
 * \param[out] height the frame's height h in pixels.
 * \param buffer null, or the address of a pointer to the caller's buffer of at
 *   least w x h x 3 bytes; when it points to a null pointer only the size is
 *   written.
 * \retval S_OK the size is written (and the frame copied), or \p input is
 *   neither 1 nor 2.
 * \retval E_POINTER \p width or \p height is null; nothing is written.
 * \par Thread
 * Any; waits for the frame being composed. */

/** \fn HRESULT IBlendra::SetChromaKey
 * Sets one input's chroma key. With the key on, a pixel of that input is left
 * out (the pictures below show through) when each of its blue, green and red
 * bytes lies strictly within \p tolerance of the key's byte: with the default
 * pure green key and tolerance 20, a pixel (blue 10, green 240, red 10) is
 * left out, (10, 235, 10) and (20, 240, 10) are drawn. With \p dominance on,
 * such a pixel is left out only when, in a channel where the key colour is
 * largest, its byte exceeds both others by more than 20. A keyed picture that
 * overhangs the output's right edge is cut there instead of being moved left.
 * A new mixer has both keys off, with key 0, 255, 0 (pure green), tolerance
 * 20 and dominance off.
 * \param input 1 for Video 1; any other value sets Video 2's key.
 * \param enabled nonzero to key the input out; only the low byte counts (256
 *   turns the key off).
 * \param key0 the key colour's blue byte, 0 to 255.
 * \param key1 the key colour's green byte, 0 to 255.
 * \param key2 the key colour's red byte, 0 to 255.
 * \param tolerance how far each byte may lie from the key's: pixels within
 *   tolerance - 1 of it are near; 0 or less leaves out none (the key then only
 *   cuts an overhanging picture).
 * \param dominance nonzero to leave out only near pixels whose dominant
 *   channel clearly leads.
 * \retval S_OK always; the values are stored without a check.
 * \par Thread
 * Any; takes no lock and never waits. A frame being composed may see part of
 * the new key.
 * \par Takes effect
 * From the next frame composed. */

/** \fn HRESULT IBlendra::Reserved2
 * Has no effect; the slot is kept for the order of those after it.
 * \param reserved ignored; pass 0.
 * \retval S_OK always. */

/** \fn HRESULT IBlendra::Reserved3
 * Has no effect.
 * \retval S_OK always. */

/* The methods after those of IUnknown, in slot order. */
#define ORV_BLENDRA_METHODS(M, This)                                                                    \
  /* 3 */ M(GetSettings, (This BlendraSettings * settings))                                            \
  /* 4 */ M(SetSettings, (This int x1, int y1, int width1, int height1, int x2, int y2, int width2,     \
                          int height2, int mainInput))                                                 \
  /* 5 */ M(SetOutputSize, (This int width, int height))                                               \
  /* 6 */ M(SetBackgroundImage, (This LPCWSTR path))                                                   \
  /* 7 */ M(Reserved1, (This void* reserved))                                                          \
  /* 8 */ M(CopyInputFrame, (This int input, int* width, int* height, BYTE** buffer))                  \
  /* 9 */ M(SetChromaKey, (This int input, BOOL enabled, int key0, int key1, int key2, int tolerance,   \
                           int dominance))                                                             \
  /* 10 */ M(Reserved2, (This int reserved))                                                           \
  /* 11 */ M(Reserved3, (This##_VOID))

#ifdef __cplusplus

#define ORV_BLENDRA_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_BLENDRA_CXX_THIS
#define ORV_BLENDRA_CXX_THIS_VOID

interface IBlendra : public IUnknown {
  ORV_BLENDRA_METHODS(ORV_BLENDRA_CXX, ORV_BLENDRA_CXX_THIS)

 protected:
  ~IBlendra() = default;
};

#undef ORV_BLENDRA_CXX
#undef ORV_BLENDRA_CXX_THIS
#undef ORV_BLENDRA_CXX_THIS_VOID

#else /* C */

typedef struct IBlendra IBlendra;
#define ORV_BLENDRA_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_BLENDRA_C_THIS IBlendra* This,
#define ORV_BLENDRA_C_THIS_VOID IBlendra* This
typedef struct IBlendraVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IBlendra* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IBlendra* This);
  ULONG(STDMETHODCALLTYPE* Release)(IBlendra* This);
  ORV_BLENDRA_METHODS(ORV_BLENDRA_C, ORV_BLENDRA_C_THIS)
} IBlendraVtbl;
#undef ORV_BLENDRA_C
#undef ORV_BLENDRA_C_THIS
#undef ORV_BLENDRA_C_THIS_VOID

struct IBlendra {
  const IBlendraVtbl* lpVtbl;
};

#endif

#endif
