// The overlay engine: the overlay description and its items, date and time
// text, rasterization of items into 24-bit images and compositing onto frames.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "orvwin.h"

// Result codes of building an item (COverlayItem::Initialize).
constexpr int kOverlayOk = 0;
constexpr int kOverlayBadDescription = -1;  // fewer than three "-" separators
constexpr int kOverlayNoProgramDir = -5;    // bitmap: program path without a directory separator
constexpr int kOverlayBitmapLoad = -6;      // bitmap: file cannot be loaded (or its name is refused)
constexpr int kOverlayBitmapEmpty = -7;     // bitmap: width or height 0
constexpr int kOverlayFontCreate = -8;      // text: font creation fails
constexpr int kOverlaySurfaceCreate = -9;   // text: drawing surface (or context) cannot be made
constexpr int kOverlayReadBack = -10;       // read-back delivered another number of rows
constexpr int kOverlayNoMemory = -11;       // the item image cannot be allocated

// Result codes of COverlayItem::Draw.
constexpr int kOverlayDrawNoImage = -1;
constexpr int kOverlayDrawOutside = -2;

// An item description is cut to this many characters before it is read.
constexpr size_t kOverlayItemMaxLength = 1023;
// Text buffer of a parsed item: the longest item text plus room for both
// tokens to grow into formatted results of up to 255 characters each.
constexpr size_t kOverlayTextCapacity = kOverlayItemMaxLength + 1 + 2 * 255;
// Key colour of text items: red 254, green 2, blue 253.
constexpr DWORD kOverlayTextKeyColor = 0xFD02FE;
// Timed rebuild interval of COverlay::Render, in file-time units (0.3 s).
constexpr LONGLONG kOverlayRebuildInterval = 3000000;

// The eleven fields of one item description, with defaults applied.
struct OverlayItemFields {
  char text[kOverlayTextCapacity];       // field 1, unchanged; edited in place by ExpandDateTime
  bool isBitmap;                         // field 1 is exactly "_BITMAP_"
  int x;                                 // field 2
  int y;                                 // field 3
  char face[kOverlayItemMaxLength + 1];  // field 4, whole
  int size;                              // field 5 (default 12)
  int weight;                            // field 6 (default 400)
  COLORREF color;                        // field 7 (default white)
  bool italic;                           // field 8: "Italic"
  bool underline;                        // field 8: "Underlined"
  bool strikeOut;                        // field 8: "StrikeOut"
  bool hasBackground;                    // field 9 set and not white
  COLORREF background;                   // field 9
  bool hasOutline;                       // field 10 set
  COLORREF outlineColor;                 // field 10
  int outlineWidth;                      // field 11 (default 1)
};

// Splits one item description (text without "|"; only its first 1023
// characters are read) into its fields. Returns 0, or -1 when it has fewer
// than three "-" separators (fields then undefined).
int ParseItemDescription(const char* itemDescription, OverlayItemFields* fields);

// Reads a colour field: three two-digit hexadecimal numbers, red first, either
// letter case; a component that cannot be read, and every one after it, is 0.
COLORREF ParseColor(const char* field);

// The font request of a text item (face cut to its first 31 characters).
void MakeFontRequest(const OverlayItemFields& fields, LOGFONTA* font);

// Replaces the first "_DATE..._" and then the first "_TIME..._" token of text
// (a zero-terminated string in a buffer of capacity bytes) by the date and
// time of stamp (local time in file-time form), formatted for the system
// locale. A token whose formatting fails is removed. The result is cut to
// fit the buffer.
void ExpandDateTime(char* text, size_t capacity, const FILETIME& stamp);

// The local wall clock in file-time form.
FILETIME OverlayLocalTime();

// One overlay item: a 24-bit image with a key colour at a frame position.
class COverlayItem {
 public:
  COverlayItem();
  virtual ~COverlayItem();
  COverlayItem(const COverlayItem&) = delete;
  COverlayItem& operator=(const COverlayItem&) = delete;

  // Builds the item from one item description at the time stamp (local
  // time in file-time form). Returns 0 or a negative result code.
  int Initialize(const char* itemDescription, const FILETIME& stamp);
  // Composites the item onto a bottom-up 24-bit frame of rows of exactly
  // frameWidth * 3 bytes. Returns 0, -1 without an image, -2 when the
  // position lies outside the frame.
  int Draw(int frameWidth, int frameHeight, BYTE* frame, int opacity);

  // Image: m_width * m_height pixels of blue, green, red bytes, packed rows,
  // bottom row first. Owned by the item.
  BYTE* m_pixels;
  int m_x;  // frame column of the left edge
  int m_y;  // frame row of the bottom row
  int m_width;
  int m_height;
  DWORD m_keyColor;  // first byte << 16 | second << 8 | third

 private:
  // The two kinds of build, on a context compatible with the screen: the
  // text drawn with its font and read back, or the bitmap file loaded.
  int BuildText(OverlayItemFields& fields, const FILETIME& stamp, HDC screen, HDC dc);
  int BuildBitmap(const OverlayItemFields& fields, HDC dc);
  // Replaces the image by a zeroed one of size bytes; false on allocation failure.
  bool AllocateImage(size_t size);
  void ReleaseImage();
};

// The overlay set: the description, the items built from it, the frame size
// and the opacity. Not safe for concurrent use.
class COverlay {
 public:
  COverlay();
  virtual ~COverlay();
  COverlay(const COverlay&) = delete;
  COverlay& operator=(const COverlay&) = delete;

  void SetFrameSize(int width, int height);
  // Stores the description and the opacity, then rebuilds. Returns 0.
  int SetDescription(const char* description, int opacity);
  // Builds every item of the description anew. Returns 0.
  int Rebuild();
  // Rebuilds when 0.3 s have passed since the last timed rebuild, then draws
  // every item onto the frame in place. Returns 0.
  int Render(BYTE* frame);
  void ClearItems();

  size_t GetItemCount() const { return m_items.size(); }
  const COverlayItem* GetItem(size_t index) const { return m_items[index]; }
  const std::string& GetDescription() const { return m_description; }
  int GetFrameWidth() const { return m_frameWidth; }
  int GetFrameHeight() const { return m_frameHeight; }
  LONGLONG GetLastTimedRebuild() const { return m_lastTimedRebuild; }
  int GetOpacity() const { return m_opacity; }

 private:
  std::vector<COverlayItem*> m_items;
  std::string m_description;
  int m_frameWidth;
  int m_frameHeight;
  LONGLONG m_lastTimedRebuild;
  int m_opacity;
};
