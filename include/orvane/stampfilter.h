/** \file
 * The watermark filter for hosts, from C and C++: its class identifier
 * (#CLSID_StampFilter, where the filter's pins, media types and per-frame work
 * are described), the identifier of its control interface (#IID_IWatermark) and
 * the interface itself (IWatermark), with the text modes of
 * IWatermark::SetTextMode.
 *
 * The order of IWatermark's methods is the contract: clients compile against
 * it and never look the methods up by name. In C++ the identifiers are inline
 * variables; in C, define `INITGUID` in one translation unit before including
 * this header to define them there, and call the methods through the table,
 * `wm->lpVtbl->SetText(wm, text)`. */
#ifndef ORVANE_STAMPFILTER_H
#define ORVANE_STAMPFILTER_H

#include "orvwin.h"
#include "orvtext.h"

/** Class identifier of the watermark filter, "Orvane Watermark Filter":
 * create it with `CoCreateInstance(CLSID_StampFilter, NULL,
 * CLSCTX_INPROC_SERVER, IID_IBaseFilter, ...)` and add it to the graph
 * yourself. Library `StampFilter.dll` (natively `libStampFilter.so`); merit
 * `MERIT_DO_NOT_USE` (0x200000), so graph building never inserts it by itself.
 * Besides the filter's own interfaces (`IBaseFilter` and those it derives
 * from) it answers IWatermark and IWatermarkTextStyle.
 *
 * An in-place transform of uncompressed 24-bit RGB video, with two pins:
 * - "Input", the input: `MEDIATYPE_Video`, `MEDIASUBTYPE_RGB24`, a format
 *   block of at least 88 bytes read as a `VIDEOINFOHEADER` (`FORMAT_VideoInfo`)
 *   whose `biBitCount` is 24; anything else is refused with
 *   `VFW_E_TYPE_NOT_ACCEPTED` (0x8004022A).
 * - "Output", the output: exactly the type of the input connection; connect
 *   the input first.
 *
 * The registration (`DllRegisterServer`) lists the same two pins, each with
 * one media type whose major type and subtype are null.
 *
 * Each frame is changed where it lies in the sample buffer (when the upstream
 * and downstream filters share an allocator; otherwise it is copied into the
 * output's buffer first) and the same sample goes on downstream; no frame is
 * ever dropped or failed. The frame size W x H is that of the output
 * connection's `VIDEOINFOHEADER` (`biWidth`, `biHeight`): nothing is drawn
 * before the output is connected. Frames are bottom-up (the first row in
 * memory is the bottom row of the picture), 3 bytes a pixel in the order
 * blue, green, red, rows of exactly W x 3 bytes: use widths that are a
 * multiple of 4, whose rows have no filler bytes (rows with filler bytes are
 * drawn sheared; the frame copies keep the whole buffer either way). A
 * top-down frame (negative `biHeight`) gets neither picture nor text, and a
 * sample buffer smaller than W x H x 3 bytes is only copied.
 *
 * On each frame, in this order: the thumbnail's timing (IWatermark::EnableSnapshot;
 * the thumbnail shows the frame as it arrived), the copy of the frame as it
 * arrived (IWatermark::GetInputFrame), the watermark picture
 * (IWatermark::SetImageFile, IWatermark::UseBuiltInImage), the text's box
 * (IWatermarkTextStyle::SetTextBox) and the text (IWatermark::ShowText), then
 * the copies of the stamped frame for export
 * (IWatermark::EnableFrameExport) and, at most once a second, for
 * IWatermark::GetRecentFrame. In the pass-through mode
 * (`UseBuiltInImage(FALSE)`) none of this happens.
 *
 * Value: {64DE3214-51CF-41A8-98F0-C11EB53ACCC7} */
DEFINE_GUID(CLSID_StampFilter, 0x64DE3214, 0x51CF, 0x41A8, 0x98, 0xF0, 0xC1, 0x1E, 0xB5, 0x3A, 0xCC, 0xC7);
/** Interface identifier of IWatermark: ask the filter for it with
 * `QueryInterface`.
 *
 * Value: {4D58F8EA-0A84-4C39-B3AF-19272D2A2A1D} */
DEFINE_GUID(IID_IWatermark, 0x4D58F8EA, 0x0A84, 0x4C39, 0xB3, 0xAF, 0x19, 0x27, 0x2D, 0x2A, 0x2A, 0x1D);

/** \interface IWatermark
 * The watermark filter's control interface (#IID_IWatermark; the filter is
 * #CLSID_StampFilter): the watermark picture and how it is blended, the text
 * and its font, the copies of frames that the host reads back or has written
 * into shared memory, and the one-time JPEG thumbnail. Its methods follow
 * those of `IUnknown` in the order listed here, from slot 3 on, which is the
 * contract; `QueryInterface`, `AddRef` and `Release` are those of the filter
 * (of its controlling object when it is aggregated).
 *
 * Conventions: integers are 32-bit signed; booleans are 32-bit, zero false
 * and anything else true; colours are `COLORREF` values, 0x00BBGGRR (red in
 * the low byte); strings passed in are zero-terminated wide strings (UTF-16;
 * natively `WCHAR` is `char16_t`, so write `ORV_TEXT("...")`, see orvtext.h), a null
 * pointer counting as empty; a string passed out is a `BSTR` that the caller
 * frees with `SysFreeString`; a frame passed out is copied into memory of the
 * caller's, given as the address of the caller's buffer pointer. Positions are
 * pixels, columns counted from the left and rows from the bottom of the
 * picture. No method checks the range of its values: each says what the filter
 * does with values outside the useful range.
 *
 * Threads: the filter may be steered from any thread (its class is registered
 * with the threading model "Both"), before the graph is built, between
 * connections and while it runs. Every method but GetRecentFrame holds the
 * filter's settings lock, which the streaming thread holds for the whole work
 * of a frame: a call waits while a frame is being stamped, a frame waits while
 * a call runs (SetImageFile decodes and scales its picture meanwhile), and a
 * frame sees either all or none of one call's changes. A change takes effect
 * from the next frame the filter processes; a host that changes several
 * settings may see one frame with only some of them.
 *
 * What a new filter starts with:
 * - the own-picture mode, no picture loaded; image rectangle 0, 0, 0 x 0
 *   (SetImageRect); transparency 0, key colour black (0), tolerance 1
 *   (SetImageBlend);
 * - text off (ShowText), mode #WATERMARK_TEXT_TIME (SetTextMode), no text of
 *   the host's (SetText), at 0, 0 (SetTextPosition);
 * - no face name, which leaves the face to the font engine (SetFontName);
 *   size 0 and weight 0, the font's defaults (SetFontSize, SetFontWeight);
 *   no style (SetItalic, SetUnderlined, SetStrikeOut);
 * - colour black (SetTextColor) and opacity 0 (SetTextOpacity): the text is
 *   invisible until SetTextOpacity;
 * - export off (EnableFrameExport);
 * - thumbnail off (EnableSnapshot), delay 10 s (SetSnapshotDelay), 160 x 120
 *   pixels (SetSnapshotWidth, SetSnapshotHeight), no file (SetSnapshotFile).
 *
 * Nothing is saved: every new filter starts from these values. */

/** \fn HRESULT IWatermark::GetImageRect
 * Reads the watermark picture's rectangle: as SetImageRect stored it (the width
 * rounded), or as UseBuiltInImage set it.
 * \param[out] x column of the picture's left edge, in pixels.
 * \param[out] y row of the picture's bottom edge, counted from the bottom of
 *   the frame, in pixels.
 * \param[out] width width in pixels.
 * \param[out] height height in pixels.
 * \retval S_OK the four values are written.
 * \retval E_POINTER one of the pointers is null; nothing is written.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/** \fn HRESULT IWatermark::SetImageRect
 * Sets the rectangle of the watermark picture in the frame. The picture's
 * bottom row lies on frame row \p y and its left column on frame column \p x;
 * what lies outside the frame is cut off (a negative position cuts the
 * picture at the frame's edge, it does not move it).
 * \param x column of the picture's left edge, in pixels.
 * \param y row of the picture's bottom edge, counted from the bottom of the
 *   frame, in pixels.
 * \param width width in pixels, rounded up to a multiple of 4 by the
 *   remainder with its sign: 1 to 3 become 4, 321 becomes 324, -1 becomes 4
 *   and -5 becomes 0.
 * \param height height in pixels.
 * \retval S_OK always; the values are stored without further checks.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * The position from the next frame, for the picture already loaded. The size
 * only for the next picture loaded: the loaded picture keeps the size it was
 * scaled to, so set the rectangle first and then the file (SetImageFile). */

/** \fn HRESULT IWatermark::GetImageFile
 * Reads the name SetImageFile last stored (an empty string at first), whether
 * or not that file could be loaded.
 * \param[out] name a new `BSTR` with the name, which the caller frees with
 *   `SysFreeString`; null when there is no memory for it.
 * \retval S_OK the name is written.
 * \retval E_INVALIDARG the built-in logo is in use (UseBuiltInImage with
 *   TRUE); nothing is written.
 * \retval E_POINTER \p name is null.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/** \fn HRESULT IWatermark::SetImageFile
 * Names the watermark picture's file and loads it: a BMP, JPEG or GIF
 * picture (of a GIF its first image), stretched to the width and height of
 * the image rectangle (SetImageRect) without keeping its aspect ratio.
 * Natively, pictures over 16,384 pixels on a side or over 64 megapixels count
 * as not decoding. The name is stored first (GetImageFile), then:
 * - an empty name (or null) removes the picture;
 * - a file that cannot be opened for reading changes nothing else: the
 *   previous picture stays;
 * - with a rectangle of width or height 0 nothing is loaded and the previous
 *   picture stays; with a negative width or height the picture is removed;
 * - a file that does not decode, or a picture that would have to grow along
 *   one axis and shrink along the other, gives a black rectangle, drawn as
 *   any picture (black is the key colour at first, so it is then invisible).
 *
 * The picture is blended onto every frame at the rectangle (SetImageBlend).
 * In the pass-through mode the file is loaded but not drawn.
 * \param name path of the picture file, a zero-terminated wide string; null
 *   counts as empty.
 * \retval S_OK the name is stored, whatever became of the picture (loading
 *   reports no error: read the picture file yourself to tell the user).
 * \retval E_INVALIDARG the built-in logo is in use; nothing changes.
 * \retval E_OUTOFMEMORY the name could not be stored; nothing changes.
 * \par Thread
 * Any. The file is decoded and scaled on the calling thread with the
 * settings lock held, so frames wait for it.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::GetImageBlend
 * Reads the blend settings of the watermark picture (SetImageBlend).
 * \param[out] transparency percent of the frame that shows through.
 * \param[out] keyColor the key colour.
 * \param[out] keyTolerance the key's tolerance.
 * \retval S_OK the three values are written.
 * \retval E_POINTER one of the pointers is null; nothing is written.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/** \fn HRESULT IWatermark::SetImageBlend
 * Sets how the watermark picture is blended. A picture pixel whose blue, green
 * and red bytes each lie strictly within \p keyTolerance of the key colour's
 * bytes is left out; every other pixel P covers the frame pixel Q as
 * `Q = (Q * a + P * (255 - a)) >> 8` for each byte, where
 * a = the truncation of (transparency / 100 in single precision) x 255: 30
 * gives 76, 50 gives 127, 100 gives 255. The shift loses up to one step: at
 * transparency 0 a picture byte 255 is stored as 254.
 * \param transparency percent of the frame that shows through the picture: 0
 *   draws the picture opaque, 100 leaves it invisible. Not clamped: outside
 *   0 to 100 the sums leave the byte range and only their low 8 bits are
 *   stored.
 * \param keyColor colour of the picture that is not drawn, a `COLORREF`.
 * \param keyTolerance how close to the key colour a pixel must be to be left
 *   out: 1 leaves out exact matches only, 0 or less leaves out none.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::UseBuiltInImage
 * Leaves the own-picture mode for good: with a nonzero \p use the filter
 * blends its built-in logo (320 x 100 pixels, white around the lettering),
 * and SetImageFile and GetImageFile are refused while it does; with zero the
 * filter passes every frame through untouched: no picture, no text, no copy
 * of a frame (the copies keep the last frames from before) and no thumbnail
 * (its timing does not advance). Either way the image rectangle becomes 0, 0,
 * 320 x 100, the transparency 30 and the key colour white (0xFFFFFF); the
 * tolerance stays. Calling it again switches between the two modes; no call
 * returns to the own-picture mode. SetImageRect and SetImageBlend still
 * apply after it (the logo moves and blends as set; it stays 320 x 100).
 * \param use nonzero for the built-in logo, zero for passing frames through.
 * \retval S_OK always; a logo that cannot be loaded is not reported.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::GetInputFrame
 * Gives the frame size, or a copy of the last frame as it arrived, before the
 * picture and the text. With \p buffer null it writes the frame size of the
 * output connection; otherwise it copies the first W x H x 3 bytes of the
 * last processed frame (bottom row first, blue, green, red) into the caller's
 * buffer, never more than the frame held, and writes neither size. Before
 * the first frame nothing is copied; frames passed through do not update the
 * copy. A host calls it twice: first with a null \p buffer for W and H, then
 * with a buffer of W x H x 3 bytes.
 * \param buffer null, or the address of a pointer to the caller's buffer of at
 *   least W x H x 3 bytes; the pointer itself must not be null.
 * \param[out] width with a null \p buffer: the frame width W in pixels (0
 *   before the output is connected).
 * \param[out] height with a null \p buffer: the frame height H in pixels.
 * \retval S_OK the size is written, or the frame copied (or nothing to copy).
 * \retval E_POINTER \p width or \p height is null, or \p buffer points to a
 *   null pointer.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/** \fn HRESULT IWatermark::ShowText
 * Switches the text on or off. While it is on, each frame gets one line of
 * text: the time, the date, both or the host's text (SetTextMode), at its
 * position (SetTextPosition), in its font, colour and opacity, made anew for
 * every frame so that a time shown is always current. The text becomes an
 * item of the filter's overlay description, in which "-" separates fields and
 * "|" items; see SetText.
 * \param show nonzero to draw the text, zero not to.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetTextPosition
 * Places the text: its bottom-left corner, measured from the bottom-left of
 * the frame. The text is drawn 2 pixels in from that corner; text whose corner
 * lies outside the frame is not drawn, text reaching past the top or the right
 * edge is cut there.
 * \param x column, in pixels, 0 or more.
 * \param y row counted from the bottom, in pixels, 0 or more. A negative
 *   value of either is written into the overlay description with its minus
 *   sign, which separates fields there: the fields after it shift and the
 *   text is not drawn where meant.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetText
 * Sets the host's text, shown in the mode #WATERMARK_TEXT_OWN. It is
 * converted to 8-bit text in the ANSI code page of the calling thread
 * (natively UTF-8): characters that code page lacks become its default
 * character, and text that cannot be converted counts as empty. The text may hold the tokens `_DATE_`
 * and `_TIME_` (or `_DATEdd.MM.yyyy_`, `_TIMEHH:mm_` with a picture of their
 * own), replaced on every frame by the local date and time in the locale's
 * short formats (the first of each kind only). A `-` in the text moves the
 * rest of it into the description's following fields and a `|` starts
 * another item: keep both out of the text. The text's item is read up to
 * its first 1,023 bytes of 8-bit text, the fields after the text included.
 * \param text the text, a zero-terminated wide string; null counts as empty.
 * \retval S_OK the text is stored.
 * \retval E_OUTOFMEMORY there was no memory for it; the old text stays.
 * \par Thread
 * Any; waits while a frame is being stamped (the conversion comes before).
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetFontName
 * Sets the font's face name, converted as SetText converts its text. Faces
 * are matched by name (natively through fontconfig: "Arial" is Liberation
 * Sans); the first 31 characters count. Keep `-` and `|` out of the name.
 * \param faceName the face name, a zero-terminated wide string; an empty or
 *   null name (or one that cannot be converted) stores "Arial".
 * \retval S_OK the name is stored.
 * \retval E_OUTOFMEMORY there was no memory for it; the old name stays.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetFontSize
 * Sets the font's height.
 * \param size height of the character cell in pixels; 0 lets the font engine
 *   choose.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetItalic
 * Draws the text in italics, or not.
 * \param italic nonzero for italics.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetUnderlined
 * Underlines the text, or not.
 * \param underlined nonzero to underline.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetStrikeOut
 * Strikes the text out, or not.
 * \param strikeOut nonzero to strike out.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetFontWeight
 * Sets the font's weight.
 * \param weight 0 to 1000: 400 normal, 700 bold; 0 lets the font engine
 *   choose.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetTextMode
 * Chooses what the text shows.
 * \param mode #WATERMARK_TEXT_TIME, #WATERMARK_TEXT_DATE,
 *   #WATERMARK_TEXT_DATE_TIME or #WATERMARK_TEXT_OWN. Any other value writes
 *   no text field into the overlay description: its fields shift and the
 *   x position is shown as the text.
 * \retval S_OK always; the value is stored without a check.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetTextColor
 * Sets the text's colour. The colour red 254, green 2, blue 253 (0xFD02FE) is
 * the one the text's background is keyed out with: text of exactly that
 * colour does not show.
 * \param color the colour, a `COLORREF` (0x00BBGGRR).
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetTextOpacity
 * Sets how opaque the text is, stored as the truncation of
 * percent x 255 / 100 (100 gives 255, 50 gives 127, 30 gives 76).
 * \param percent 0 (invisible) to 100 (opaque); a value below 0 is drawn as 0,
 *   one above 100 as 100 (up to 8,421,504; beyond it percent x 255
 *   overflows 32-bit integers).
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::EnableFrameExport
 * Keeps, or stops keeping, a copy of each stamped frame for ExportFrame. While
 * it is on, every processed frame is copied after all of its stamping; when
 * it is off, the next processed frame releases the copy, so that ExportFrame
 * writes nothing.
 * \param enable nonzero to keep the copy.
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame: just after enabling, ExportFrame has nothing to write
 * until a frame has been processed. */

/** \fn HRESULT IWatermark::ExportFrame
 * Writes the last stamped frame kept for export (EnableFrameExport) into the
 * named shared-memory section `"Global\\MyFileMappingObject"`, which another
 * process has made (`CreateFileMapping`, at least one frame long); the
 * filter only opens it (`OpenFileMapping` with `FILE_MAP_ALL_ACCESS`), maps
 * it anew on each call and never writes past the end of its view.
 *
 * The section's layout: from offset 0, the frame's whole sample buffer as it
 * went downstream, bottom row first, 3 bytes a pixel (blue, green, red), rows
 * of W x 3 bytes; no header, no size, no sequence number, no lock or event
 * beside it. The reader learns W and H elsewhere (GetInputFrame with a null
 * buffer) and must expect a frame to be overwritten while it reads: nothing
 * synchronises the two processes.
 *
 * Natively the section is the POSIX shared-memory object
 * `/dev/shm/orvane.UID.MyFileMappingObject` (UID the user's id, mode 0600),
 * shared only by processes of the same user; `orvane export-read` is such a
 * reader. On Windows, making a section in the `Global` namespace from a user's
 * session needs the `SeCreateGlobalPrivilege` privilege; opening it, as the
 * filter does, does not.
 * \retval S_OK always. Nothing is written when no process has made the
 *   section, when no frame is kept (export off, or no frame since it was
 *   enabled) or when the view cannot be mapped.
 * \par Thread
 * Any; waits while a frame is being stamped, and a frame waits for the copy.
 * \par Takes effect
 * At once: the frame kept when the call is made is written. */

/** \fn HRESULT IWatermark::EnableSnapshot
 * Arms the one-time JPEG thumbnail, or disarms it. Every call starts a new
 * arming (also a second call with a nonzero \p enable) and forgets the last.
 *
 * Timing: the first frame processed after arming gives the reference time,
 * its start time (a sample without a time gives 0). The first later frame
 * whose start time exceeds the reference by more than the delay
 * (SetSnapshotDelay), strictly, is made into the thumbnail: with a delay of
 * 10 s and 25 frames a second from time 0, the frame at 10.04 s. The times
 * are the samples' stream times, 100 ns units, not the wall clock; frames
 * without times count as time 0, so they never reach a delay of 0 or more.
 * Frames passed through do not count. One arming gives at most one attempt:
 * one that fails (a size out of range, no file name, a file that cannot be
 * written, a sample smaller than its frame) leaves no file and is not
 * repeated until the next arming.
 *
 * The thumbnail is the frame as it arrived, before the picture and the text,
 * reduced to the size of SetSnapshotWidth and SetSnapshotHeight by taking one
 * pixel in q both ways (q the larger of W / width and H / height in whole
 * numbers, raised to an even number; 1 for a frame smaller than the
 * thumbnail) and centred, black where the frame does not reach: 640 x 480
 * fills 160 x 120, 1280 x 720 gives 160 x 90 between black bands. It is
 * written as a JPEG file of quality 75 at SetSnapshotFile's path, whole or not
 * at all (under a temporary name in the same folder, renamed over the
 * target), replacing an earlier file. Natively a replaced file keeps its mode,
 * and a name that holds a link, a folder or a device is left alone.
 * \param enable nonzero to arm, zero to disarm.
 * \retval S_OK always; the thumbnail's failures are not reported (the file
 *   is missing).
 * \par Thread
 * Any; waits while a frame is being stamped. The thumbnail is made on the
 * streaming thread, which delays that one frame.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermark::SetSnapshotDelay
 * Sets how long after the arming's first frame the thumbnail is taken
 * (EnableSnapshot).
 * \param seconds seconds of stream time; 10 at first. 0 takes the second
 *   frame after arming (when its start time is later than the first's).
 * \retval S_OK always.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame, also for an arming under way. */

/** \fn HRESULT IWatermark::SetSnapshotWidth
 * Sets the thumbnail's width. Width and height must each be at least 16, and
 * width x height at most 2,073,600 pixels (1920 x 1080), or no thumbnail is
 * made.
 * \param width width in pixels; 160 at first.
 * \retval S_OK always; the value is checked only when the thumbnail is made.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * When the thumbnail is made. */

/** \fn HRESULT IWatermark::SetSnapshotHeight
 * Sets the thumbnail's height; see SetSnapshotWidth for the limits.
 * \param height height in pixels; 120 at first.
 * \retval S_OK always; the value is checked only when the thumbnail is made.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * When the thumbnail is made. */

/** \fn HRESULT IWatermark::SetSnapshotFile
 * Names the thumbnail's file: the path with ".jpg" appended. Until it is
 * called the thumbnail is made but written nowhere. The path is not examined:
 * a relative one counts from the host process's current folder, and a null or
 * empty one gives the file ".jpg" there.
 * \param path the file's path without its extension, a zero-terminated wide
 *   string.
 * \retval S_OK the name is stored.
 * \retval E_OUTOFMEMORY there was no memory for it; the old name stays.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * When the thumbnail is made. */

/** \fn HRESULT IWatermark::GetRecentFrame
 * Gives a recent stamped frame: a copy of the whole sample buffer of a frame
 * after its picture and text, taken from the first processed frame and then
 * from the first frame more than 1,000 ms (of the system's tick count, the
 * wall clock) after the last copy. A host calls it twice: first with a null
 * \p buffer for the length, then with a buffer of that length for the frame
 * and its size. The copy follows the frame size: after a larger frame the
 * length grows, so size the buffer for the largest frame the connection can
 * bring, or check the length the second call writes.
 * \param buffer null, or the address of a pointer to the caller's buffer of at
 *   least \p length bytes; the pointer itself must not be null.
 * \param[out] length the copy's length in bytes, 0 before the first frame;
 *   written on every call.
 * \param[out] width with a \p buffer, the frame's width in pixels; may be
 *   null.
 * \param[out] height with a \p buffer, the frame's height in pixels; may be
 *   null.
 * \retval S_OK the length is written, and with a \p buffer the frame copied.
 * \retval E_POINTER \p length is null, or \p buffer points to a null pointer.
 * \par Thread
 * Any. It takes only the copy's own lock, so it waits for the copying of a
 * frame but not for its stamping. */

/* The methods after those of IUnknown, in slot order: ORV_WATERMARK_METHODS(M)
 * expands M(name, parameter list) for each; the C++ and C declarations below
 * are both made from it, so they cannot disagree. */
#define ORV_WATERMARK_METHODS(M, This)                                                                 \
  /* 1 */ M(GetImageRect, (This int* x, int* y, int* width, int* height))                             \
  /* 2 */ M(SetImageRect, (This int x, int y, int width, int height))                                 \
  /* 3 */ M(GetImageFile, (This BSTR * name))                                                         \
  /* 4 */ M(SetImageFile, (This LPCWSTR name))                                                        \
  /* 5 */ M(GetImageBlend, (This int* transparency, COLORREF* keyColor, int* keyTolerance))           \
  /* 6 */ M(SetImageBlend, (This int transparency, COLORREF keyColor, int keyTolerance))              \
  /* 7 */ M(UseBuiltInImage, (This BOOL use))                                                         \
  /* 8 */ M(GetInputFrame, (This BYTE * *buffer, int* width, int* height))                            \
  /* 9 */ M(ShowText, (This BOOL show))                                                               \
  /* 10 */ M(SetTextPosition, (This int x, int y))                                                    \
  /* 11 */ M(SetText, (This LPCWSTR text))                                                            \
  /* 12 */ M(SetFontName, (This LPCWSTR faceName))                                                    \
  /* 13 */ M(SetFontSize, (This int size))                                                            \
  /* 14 */ M(SetItalic, (This BOOL italic))                                                           \
  /* 15 */ M(SetUnderlined, (This BOOL underlined))                                                   \
  /* 16 */ M(SetStrikeOut, (This BOOL strikeOut))                                                     \
  /* 17 */ M(SetFontWeight, (This int weight))                                                        \
  /* 18 */ M(SetTextMode, (This int mode))                                                            \
  /* 19 */ M(SetTextColor, (This COLORREF color))                                                     \
  /* 20 */ M(SetTextOpacity, (This int percent))                                                      \
  /* 21 */ M(EnableFrameExport, (This BOOL enable))                                                   \
  /* 22 */ M(ExportFrame, (This##_VOID))                                                              \
  /* 23 */ M(EnableSnapshot, (This BOOL enable))                                                      \
  /* 24 */ M(SetSnapshotDelay, (This int seconds))                                                    \
  /* 25 */ M(SetSnapshotWidth, (This int width))                                                      \
  /* 26 */ M(SetSnapshotHeight, (This int height))                                                    \
  /* 27 */ M(SetSnapshotFile, (This LPCWSTR path))                                                    \
  /* 28 */ M(GetRecentFrame, (This BYTE * *buffer, int* length, int* width, int* height))

/** Text mode of IWatermark::SetTextMode: the local time, in the locale's short
 * time format. */
#define WATERMARK_TEXT_TIME 0
/** Text mode of IWatermark::SetTextMode: the local date, in the locale's short
 * date format. */
#define WATERMARK_TEXT_DATE 1
/** Text mode of IWatermark::SetTextMode: the local date, a blank and the local
 * time. */
#define WATERMARK_TEXT_DATE_TIME 2
/** Text mode of IWatermark::SetTextMode: the host's text (IWatermark::SetText). */
#define WATERMARK_TEXT_OWN 3

#ifdef __cplusplus

#define ORV_WATERMARK_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_WATERMARK_CXX_THIS
#define ORV_WATERMARK_CXX_THIS_VOID

interface IWatermark : public IUnknown {
  ORV_WATERMARK_METHODS(ORV_WATERMARK_CXX, ORV_WATERMARK_CXX_THIS)

 protected:
  ~IWatermark() = default;
};

#undef ORV_WATERMARK_CXX
#undef ORV_WATERMARK_CXX_THIS
#undef ORV_WATERMARK_CXX_THIS_VOID

#else /* C */

typedef struct IWatermark IWatermark;
#define ORV_WATERMARK_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_WATERMARK_C_THIS IWatermark* This,
#define ORV_WATERMARK_C_THIS_VOID IWatermark* This
typedef struct IWatermarkVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IWatermark* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWatermark* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWatermark* This);
  ORV_WATERMARK_METHODS(ORV_WATERMARK_C, ORV_WATERMARK_C_THIS)
} IWatermarkVtbl;
#undef ORV_WATERMARK_C
#undef ORV_WATERMARK_C_THIS
#undef ORV_WATERMARK_C_THIS_VOID

struct IWatermark {
  const IWatermarkVtbl* lpVtbl;
};

#endif

/** Interface identifier of IWatermarkTextStyle: ask the watermark filter
 * (#CLSID_StampFilter) for it with `QueryInterface`, as for IWatermark.
 *
 * Value: {F1445075-59B6-4766-9682-8E273541BA77} */
DEFINE_GUID(IID_IWatermarkTextStyle, 0xF1445075, 0x59B6, 0x4766, 0x96, 0x82, 0x8E, 0x27, 0x35, 0x41, 0xBA, 0x77);

/** \interface IWatermarkTextStyle
 * The watermark filter's second control interface (#IID_IWatermarkTextStyle),
 * beside IWatermark: what makes the text readable on any picture, an outline
 * around its glyphs and a box behind it. The text itself (what it shows, its
 * position, font, colour and opacity, whether it is shown at all) stays
 * IWatermark's. Its methods follow those of `IUnknown` in the order listed
 * here, from slot 3 on, which is the contract; `QueryInterface`, `AddRef` and
 * `Release` are those of the filter (of its controlling object when it is
 * aggregated), so each of the two interfaces gives the other.
 *
 * Conventions as IWatermark's (integers 32-bit signed, booleans 32-bit, colours
 * `COLORREF` values 0x00BBGGRR), except that these methods check their values:
 * one out of range is refused with `E_INVALIDARG` and changes nothing.
 *
 * Threads: as IWatermark's. Every method holds the filter's settings lock,
 * which the streaming thread holds for the whole work of a frame; a change
 * takes effect from the next frame the filter processes.
 *
 * A new filter starts with neither outline nor box: until SetTextOutline or
 * SetTextBox switch them on, the text is drawn exactly as IWatermark alone
 * draws it. Nothing is saved. */

/** \fn HRESULT IWatermarkTextStyle::SetTextOutline
 * Draws the text's glyphs as outlined shapes, or plainly. Outlined, each
 * glyph is filled with the text's colour (IWatermark::SetTextColor) and its
 * edge stroked with a solid pen of \p width pixels in \p color, centred on the
 * edge, so that about half the pen lies outside the glyph. The outline is part
 * of the text: it takes the text's opacity (IWatermark::SetTextOpacity) and
 * lies over the box (SetTextBox). The text is drawn 2 pixels in from its
 * position, so a pen wider than 4 pixels is cut there. As for the text
 * colour, an outline of exactly red 254, green 2, blue 253 (0xFD02FE) does
 * not show.
 * \param show nonzero to outline the glyphs, zero to draw them plainly; with
 *   zero the other two arguments are not looked at and the stored ones stay.
 * \param color the outline's colour, a `COLORREF` (0x00BBGGRR); black (0) at
 *   first.
 * \param width the pen's width in pixels, 1 to 8; 1 at first.
 * \retval S_OK the outline is set.
 * \retval E_INVALIDARG with a nonzero \p show: \p width outside 1 to 8, or
 *   \p color with its top byte set; nothing changes.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermarkTextStyle::GetTextOutline
 * Reads the outline's settings (SetTextOutline).
 * \param[out] show 1 when the glyphs are outlined, else 0.
 * \param[out] color the outline's colour, also when it is off.
 * \param[out] width the pen's width in pixels, also when it is off.
 * \retval S_OK the three values are written.
 * \retval E_POINTER one of the pointers is null; nothing is written.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/** \fn HRESULT IWatermarkTextStyle::SetTextBox
 * Puts a box behind the text, or takes it away. The box is a rectangle of
 * \p color blended onto the frame before the text is drawn over it. It covers
 * the text's image: from the text's position (IWatermark::SetTextPosition) up
 * and to the right, its character cell (the font's height,
 * IWatermark::SetFontSize, by the text's advance) with the text's margin of 2
 * pixels on every side, the width rounded up to a multiple of 8 pixels (so
 * up to 7 pixels more on the right), grown by \p padding pixels on every side
 * and cut at the frame's edges. Its size follows the text's, frame by frame.
 * Each frame pixel under it becomes, byte by byte,
 * `(frame * (255 - a) + box * a) >> 8` with a = the truncation of
 * \p opacity x 255 / 100, the arithmetic of the text (an opaque box of 255
 * is stored as 254). The box does not take the text's opacity. A text that
 * draws no pixel (a blank, an empty text), or whose position lies outside
 * the frame, gets no box; so does every frame while the text is off
 * (IWatermark::ShowText).
 * \param show nonzero for the box, zero for none; with zero the other
 *   arguments are not looked at and the stored ones stay.
 * \param color the box's colour, a `COLORREF` (0x00BBGGRR); black (0) at
 *   first. Any colour, white included.
 * \param opacity how much the box covers the frame, in percent: 0 (no box:
 *   the frame is left alone) to 100 (opaque); 100 at first.
 * \param padding pixels the box reaches beyond the text's margin on each
 *   side, 0 to 64; 0 at first.
 * \retval S_OK the box is set.
 * \retval E_INVALIDARG with a nonzero \p show: \p opacity outside 0 to 100,
 *   \p padding outside 0 to 64, or \p color with its top byte set; nothing
 *   changes.
 * \par Thread
 * Any; waits while a frame is being stamped.
 * \par Takes effect
 * From the next frame. */

/** \fn HRESULT IWatermarkTextStyle::GetTextBox
 * Reads the box's settings (SetTextBox).
 * \param[out] show 1 when the text has a box, else 0.
 * \param[out] color the box's colour, also when it is off.
 * \param[out] opacity the box's opacity in percent, also when it is off.
 * \param[out] padding the box's padding in pixels, also when it is off.
 * \retval S_OK the four values are written.
 * \retval E_POINTER one of the pointers is null; nothing is written.
 * \par Thread
 * Any; waits while a frame is being stamped. */

/* The methods after those of IUnknown, in slot order, as for IWatermark. */
#define ORV_WATERMARK_TEXT_STYLE_METHODS(M, This)                                       \
  /* 1 */ M(SetTextOutline, (This BOOL show, COLORREF color, int width))                \
  /* 2 */ M(GetTextOutline, (This BOOL * show, COLORREF * color, int* width))           \
  /* 3 */ M(SetTextBox, (This BOOL show, COLORREF color, int opacity, int padding))     \
  /* 4 */ M(GetTextBox, (This BOOL * show, COLORREF * color, int* opacity, int* padding))

#ifdef __cplusplus

#define ORV_WATERMARK_TEXT_STYLE_CXX(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
#define ORV_WATERMARK_TEXT_STYLE_CXX_THIS

interface IWatermarkTextStyle : public IUnknown {
  ORV_WATERMARK_TEXT_STYLE_METHODS(ORV_WATERMARK_TEXT_STYLE_CXX, ORV_WATERMARK_TEXT_STYLE_CXX_THIS)

 protected:
  ~IWatermarkTextStyle() = default;
};

#undef ORV_WATERMARK_TEXT_STYLE_CXX
#undef ORV_WATERMARK_TEXT_STYLE_CXX_THIS

#else /* C */

typedef struct IWatermarkTextStyle IWatermarkTextStyle;
#define ORV_WATERMARK_TEXT_STYLE_C(name, params) HRESULT(STDMETHODCALLTYPE* name) params;
#define ORV_WATERMARK_TEXT_STYLE_C_THIS IWatermarkTextStyle* This,
typedef struct IWatermarkTextStyleVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(IWatermarkTextStyle* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(IWatermarkTextStyle* This);
  ULONG(STDMETHODCALLTYPE* Release)(IWatermarkTextStyle* This);
  ORV_WATERMARK_TEXT_STYLE_METHODS(ORV_WATERMARK_TEXT_STYLE_C, ORV_WATERMARK_TEXT_STYLE_C_THIS)
} IWatermarkTextStyleVtbl;
#undef ORV_WATERMARK_TEXT_STYLE_C
#undef ORV_WATERMARK_TEXT_STYLE_C_THIS

struct IWatermarkTextStyle {
  const IWatermarkTextStyleVtbl* lpVtbl;
};

#endif

#endif
