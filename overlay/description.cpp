// Reading one item description into its fields.
#include <limits.h>
#include <string.h>

#include "overlay.h"

namespace {

// A field: a run of characters inside the item description.
struct Field {
  const char* begin;
  size_t length;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal integer as atoi reads it: leading blanks, one sign, digits up to the
// first other character; no digits gives 0. Out-of-range values saturate.
int ReadInt(Field f) {
  size_t i = 0;
  while (i < f.length && IsBlank(f.begin[i])) ++i;
  bool negative = false;
  if (i < f.length && (f.begin[i] == '+' || f.begin[i] == '-')) {
    negative = f.begin[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < f.length && f.begin[i] >= '0' && f.begin[i] <= '9'; ++i) {
    if (value <= INT_MAX) value = value * 10 + (f.begin[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three hexadecimal pairs in the manner of "%02X%02X%02X": each component may
// be preceded by blanks and has one or two digits; reading stops at the first
// component without a digit, and the rest stay 0.
COLORREF ReadColor(Field f) {
  int components[3] = {0, 0, 0};
  size_t i = 0;
  for (int& component : components) {
    while (i < f.length && IsBlank(f.begin[i])) ++i;
    int digits = 0;
    int value = 0;
    while (digits < 2 && i < f.length && HexDigit(f.begin[i]) >= 0) {
      value = value * 16 + HexDigit(f.begin[i]);
      ++digits;
      ++i;
    }
    if (digits == 0) break;
    component = value;
  }
  return RGB(components[0], components[1], components[2]);
}

bool Contains(Field f, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= f.length; ++i) {
    if (memcmp(f.begin + i, word, n) == 0) return true;
  }
  return false;
}

void CopyField(Field f, char* out) {
  memcpy(out, f.begin, f.length);
  out[f.length] = '\0';
}

}  // namespace

COLORREF ParseColor(const char* field) {
  if (field == nullptr) return RGB(0, 0, 0);
  return ReadColor(Field{field, strlen(field)});
}

int ParseItemDescription(const char* itemDescription, OverlayItemFields* fields) {
  if (itemDescription == nullptr || fields == nullptr) return kOverlayBadDescription;
  size_t length = 0;
  while (length < kOverlayItemMaxLength && itemDescription[length] != '\0') ++length;
  const char* rest = itemDescription;
  const char* const end = itemDescription + length;

  // Fields 1 to 3 must each end in a separator; fields 4 to 11 may end the
  // description, and the fields after the last one present keep their defaults.
  Field found[11];
  int count = 0;
  for (; count < 11; ++count) {
    const char* dash = static_cast<const char*>(memchr(rest, '-', size_t(end - rest)));
    if (dash == nullptr) {
      if (count < 3) return kOverlayBadDescription;
      found[count++] = Field{rest, size_t(end - rest)};
      break;
    }
    found[count] = Field{rest, size_t(dash - rest)};
    rest = dash + 1;
  }

  CopyField(found[0], fields->text);
  fields->isBitmap = strcmp(fields->text, "_BITMAP_") == 0;
  fields->x = ReadInt(found[1]);
  fields->y = ReadInt(found[2]);
  fields->face[0] = '\0';
  fields->size = 12;
  fields->weight = 400;
  fields->color = RGB(255, 255, 255);
  fields->italic = fields->underline = fields->strikeOut = false;
  fields->hasBackground = false;
  fields->background = RGB(0, 0, 0);
  fields->hasOutline = false;
  fields->outlineColor = RGB(0, 0, 0);
  fields->outlineWidth = 1;

  if (count > 3) CopyField(found[3], fields->face);
  if (count > 4) fields->size = ReadInt(found[4]);
  if (count > 5) fields->weight = ReadInt(found[5]);
  if (count > 6) fields->color = ReadColor(found[6]);
  if (count > 7) {
    fields->italic = Contains(found[7], "Italic");
    fields->underline = Contains(found[7], "Underlined");
    fields->strikeOut = Contains(found[7], "StrikeOut");
  }
  if (count > 8 && found[8].length > 0) {
    fields->background = ReadColor(found[8]);
    fields->hasBackground = fields->background != RGB(255, 255, 255);
  }
  if (count > 9 && found[9].length > 0) {
    fields->hasOutline = true;
    fields->outlineColor = ReadColor(found[9]);
  }
  if (count > 10) fields->outlineWidth = ReadInt(found[10]);
  return kOverlayOk;
}

void MakeFontRequest(const OverlayItemFields& fields, LOGFONTA* font) {
  memset(font, 0, sizeof(*font));
  font->lfHeight = fields.size;
  font->lfWeight = fields.weight;
  font->lfItalic = fields.italic ? 1 : 0;
  font->lfUnderline = fields.underline ? 1 : 0;
  font->lfStrikeOut = fields.strikeOut ? 1 : 0;
  font->lfCharSet = ANSI_CHARSET;
  font->lfQuality = NONANTIALIASED_QUALITY;
  const size_t n = strlen(fields.face);
  const size_t cut = n < LF_FACESIZE - 1 ? n : LF_FACESIZE - 1;
  memcpy(font->lfFaceName, fields.face, cut);
  font->lfFaceName[cut] = '\0';
}
