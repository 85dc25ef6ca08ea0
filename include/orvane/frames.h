/** \file
 * Frames in and out of a native graph, for programs that have frames of
 * their own: a source filter that the program feeds with its RGB24 frames
 * (OrvFrameSourceCreate, OrvFrameSourcePush, OrvFrameSourceEndOfStream) and
 * a sink filter that hands every frame it receives back to the program
 * through a callback (OrvFrameSinkCreate). Between them go the watermark
 * filter, the mixer, or any filter of RGB24 video:
 *
 *     program --push--> frame source --> StampFilter --> frame sink --callback--> program
 *
 * Natively only, in `liborvframes` (`pkg-config --libs orvane-filters` links
 * it); on Windows the platform's own filters do this work, and this header
 * declares nothing there.
 *
 * Both filters are plain filters: create one, add it to a graph with
 * `IFilterGraph::AddFilter`, connect its pin ("Output" of the source,
 * "Input" of the sink) and release the program's reference when the graph
 * holds one. A frame in memory is 24-bit RGB, 3 bytes a pixel in the order
 * blue, green, red; row y of the picture, counted from the bottom, starts at
 * `frame + y * stride` (a negative stride walks a top-down buffer whose
 * pointer is at its bottom row). Times are stream times in 100 ns units
 * (`REFERENCE_TIME`).
 *
 * A complete program that stamps its own frames, `examples/stamp_frames.cpp`
 * (`examples/mix_frames.cpp` mixes two streams of its own the same way):
 * \include stamp_frames.cpp */
#ifndef ORVANE_FRAMES_H
#define ORVANE_FRAMES_H

#include "orvtext.h"
#include "orvwin.h"

#ifndef _WIN32

/** The sample buffers a frame source asks for when its pin connects: the
 * frames that may be held downstream at once (more if the allocator grants
 * more); a push waits while all of them are. */
#define ORV_FRAME_SOURCE_BUFFERS 3

/** Makes a source filter of RGB24 frames of \p width x \p height pixels, one
 * every \p frameDuration, to be fed with OrvFrameSourcePush.
 *
 * Its one pin, "Output", offers one media type: `MEDIATYPE_Video`,
 * `MEDIASUBTYPE_RGB24`, `FORMAT_VideoInfo`, a `VIDEOINFOHEADER` of 24 bits a
 * pixel, bottom-up (positive `biHeight`), `AvgTimePerFrame` \p frameDuration,
 * rows padded to a multiple of 4 bytes in the samples. The watermark filter
 * needs rows without filler bytes: give it widths that are a multiple of 4.
 * \param width frame width in pixels, 1 to 16384.
 * \param height frame height in pixels, 1 to 16384.
 * \param frameDuration the nominal time between frames, in 100 ns units
 *   (400000 for 25 frames a second); at least 1. It only describes the
 *   stream: the times of each frame are those given to OrvFrameSourcePush.
 * \param[out] source the new filter, with one reference for the caller.
 * \retval S_OK made.
 * \retval E_POINTER \p source is null.
 * \retval E_INVALIDARG a size or the duration is out of range; `*source` is null.
 * \retval E_OUTOFMEMORY no memory; `*source` is null.
 * \par Thread
 * Any. */
ORV_API HRESULT OrvFrameSourceCreate(LONG width, LONG height, REFERENCE_TIME frameDuration, IBaseFilter** source);

/** Sends one frame down the graph: copies it into a sample with the times
 * given and delivers that sample on the calling thread, which is then the
 * stream's streaming thread (the filters downstream, and a frame sink's
 * callback, run on it before the call returns, unless a filter such as the
 * mixer hands its frames to a thread of its own).
 *
 * Blocks while the graph is not ready: while the source is stopped, until
 * the graph pauses or runs (or OrvFrameSourceEndOfStream is called from
 * another thread), and while every sample buffer is still held downstream
 * (#ORV_FRAME_SOURCE_BUFFERS). Push from a thread other than the one that runs the graph, or
 * run the graph before the first push. Calls from several threads are
 * delivered one after the other.
 * \param source a filter of OrvFrameSourceCreate.
 * \param frame the frame's bottom row; width x 3 bytes of each row are read.
 * \param stride bytes from one row to the next one up; its magnitude at least
 *   width x 3.
 * \param start the frame's start time, in 100 ns units.
 * \param stop its end time, not before \p start.
 * \retval S_OK delivered.
 * \retval S_FALSE delivered, and the filter downstream wants no more frames.
 * \retval E_POINTER \p frame is null.
 * \retval E_INVALIDARG \p source is not a frame source, the stride is too
 *   small or \p stop is before \p start.
 * \retval VFW_E_NOT_CONNECTED the pin is not connected (0x80040209).
 * \retval VFW_E_WRONG_STATE the stream has ended (OrvFrameSourceEndOfStream)
 *   and no new one has started since (0x80040227).
 * \return Otherwise the failure of the filter downstream.
 * \par Thread
 * Any; see above. */
ORV_API HRESULT OrvFrameSourcePush(IBaseFilter* source, const BYTE* frame, LONG stride, REFERENCE_TIME start,
                                   REFERENCE_TIME stop);

/** Ends the stream: sends the end of stream downstream (once the push in
 * progress, if any, is done), so that the renderers report `EC_COMPLETE` and
 * `IMediaEvent::WaitForCompletion` returns. Further pushes fail with
 * `VFW_E_WRONG_STATE` until the graph pauses or runs again after a stop,
 * which starts a new stream. A push waiting for a stopped graph returns
 * `VFW_E_WRONG_STATE`.
 * \param source a filter of OrvFrameSourceCreate.
 * \retval S_OK the stream has ended. While the graph is stopped there is no
 *   stream to end: only a push that waits for the graph returns.
 * \retval E_INVALIDARG \p source is not a frame source.
 * \par Thread
 * Any. */
ORV_API HRESULT OrvFrameSourceEndOfStream(IBaseFilter* source);

/** What a frame sink calls with each frame it receives.
 * \param frame the frame's bottom row, in the sample's buffer: valid only
 *   during the call (copy what you keep); the frame may be changed in place
 *   here.
 * \param stride bytes from one row to the next one up (negative for a
 *   top-down frame).
 * \param width frame width in pixels.
 * \param height frame height in pixels.
 * \param start the sample's start time, in 100 ns units (0 when it carries none).
 * \param stop the sample's end time (0 when it carries none).
 * \param user the pointer given to OrvFrameSinkCreate. */
typedef void(STDMETHODCALLTYPE* OrvFrameCallback)(BYTE* frame, LONG stride, LONG width, LONG height,
                                                   REFERENCE_TIME start, REFERENCE_TIME stop, void* user);

/** Makes a sink filter that calls \p callback with every frame it receives,
 * on the streaming thread that delivers it (the pushing thread behind a
 * frame source and an in-place filter such as the watermark filter; the
 * mixer's own thread behind the mixer), while the graph is paused or running.
 * A callback that takes long holds up the stream.
 *
 * Its one pin, "Input", takes `MEDIATYPE_Video`, `MEDIASUBTYPE_RGB24`,
 * `FORMAT_VideoInfo` with a `VIDEOINFOHEADER` of 24 bits a pixel, bottom-up
 * or top-down; rows are padded to a multiple of 4 bytes, as in any
 * device-independent bitmap. A sample shorter than its frame is not handed
 * on. It is a renderer: it reports `EC_COMPLETE` to the graph at the end of
 * the stream.
 * \param callback the function called with each frame.
 * \param user passed to \p callback unchanged.
 * \param[out] sink the new filter, with one reference for the caller.
 * \retval S_OK made.
 * \retval E_POINTER \p callback or \p sink is null.
 * \retval E_OUTOFMEMORY no memory; `*sink` is null.
 * \par Thread
 * Any. */
ORV_API HRESULT OrvFrameSinkCreate(OrvFrameCallback callback, void* user, IBaseFilter** sink);

#endif /* _WIN32 */

#endif
