// Picture files for the filters' pictures (the watermark's image, the
// mixer's background): any picture FFmpeg's libraries decode. The filters
// decode BMP, JPEG and GIF themselves; any other picture is decoded here and
// handed to them as a 24-bit BMP in a private temporary folder.
#pragma once

#include <string>

#include "orvwin.h"
#include "picturedecode.h"

namespace orv::host {

// A private folder of ours (mode 0700) in the temporary folder, named
// PREFIX-XXXXXX: false with *error set.
bool MakePrivateFolder(const char* prefix, std::string* folder, std::string* error);

class CFilterPicture {
 public:
  // What the picture is drawn over, which says what its transparency becomes.
  enum Use {
    // The watermark's blend, which keys one colour: pixels under 50% alpha
    // become the key colour, the others are drawn at full strength.
    kKeyed,
    // The mixer's background, over the black of a cleared frame: each pixel
    // as its alpha shows it over black.
    kOverBlack,
  };

  CFilterPicture() = default;
  // Removes the private copy.
  ~CFilterPicture();
  CFilterPicture(const CFilterPicture&) = delete;
  CFilterPicture& operator=(const CFilterPicture&) = delete;

  // Reads the picture at path; "" when the filters can be given it, else
  // what is wrong with it: not a regular file (a filter would wait on a FIFO
  // or fail), no picture, or too large for the filters.
  std::string Open(const std::string& path);
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Makes File() the picture as the filter is to draw it at width x height
  // (its own size where 0): a picture the filters decode themselves as it
  // is, if the filter can stretch it to that size (it never grows a picture
  // along one side while it shrinks it along the other); any other one as a
  // private copy, scaled here, its transparency resolved for the use. `key`:
  // for kKeyed, the key colour the blend is given, or null to choose one that
  // no drawn pixel has. "" when done, else why not.
  std::string Ready(Use use, const COLORREF* key, int width, int height);

  // The file to hand the filter: the picture's own, or the private copy.
  const std::string& File() const { return m_file; }
  // Whether pixels were made the key colour, and which colour that is.
  bool Keyed() const { return m_keyed; }
  COLORREF Key() const { return m_key; }

 private:
  void Remove();
  std::string StretchProblem(int width, int height) const;

  std::string m_path, m_file;
  orv::media::DecodedPicture m_decoded;  // a picture the filters do not decode; none yet
  std::string m_folder;                  // the private folder of the copy, or ""
  int m_width = 0, m_height = 0;
  bool m_keyed = false;
  COLORREF m_key = 0;
};

}  // namespace orv::host
