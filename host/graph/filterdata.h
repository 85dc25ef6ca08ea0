// The FilterData value of a registered filter: merit, pins and their media
// types, as the filter mapper stores it and `orvane filters` reads it back.
//
// Layout (little-endian): "OFD1", u32 merit, u32 pin count, then per pin:
// u32 flags (REG_PINFLAG_B_*), u32 instances, u32 has-name, name, GUID
// connects-to filter, connects-to pin name, GUID pin category, u32 type
// count, the types (major GUID, minor GUID), u32 medium count, the mediums
// (GUID, u32, u32). A name is u32 length in UTF-16 units, then the units.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "orvwin.h"

namespace orv::graph {

struct PinType {
  GUID major;
  GUID minor;
};

struct PinMedium {
  GUID medium;
  uint32_t dw1;
  uint32_t dw2;
};

struct PinData {
  uint32_t flags = 0;
  uint32_t instances = 0;
  bool hasName = false;
  std::u16string name;
  GUID connectsToFilter = GUID_NULL;
  std::u16string connectsToPin;
  GUID category = GUID_NULL;
  std::vector<PinType> types;
  std::vector<PinMedium> mediums;
};

struct FilterData {
  uint32_t merit = 0;
  std::vector<PinData> pins;
};

namespace detail {

inline void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(uint8_t(v >> (8 * i)));
}
inline void PutGuid(std::vector<uint8_t>* out, const GUID& g) {
  PutU32(out, g.Data1);
  out->push_back(uint8_t(g.Data2));
  out->push_back(uint8_t(g.Data2 >> 8));
  out->push_back(uint8_t(g.Data3));
  out->push_back(uint8_t(g.Data3 >> 8));
  for (int i = 0; i < 8; i++) out->push_back(g.Data4[i]);
}
inline void PutText(std::vector<uint8_t>* out, const std::u16string& s) {
  PutU32(out, uint32_t(s.size()));
  for (char16_t c : s) {
    out->push_back(uint8_t(c));
    out->push_back(uint8_t(c >> 8));
  }
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
  bool U32(uint32_t* v) {
    if (size_t(m_end - m_p) < 4) return false;
    *v = uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
    m_p += 4;
    return true;
  }
  bool Guid(GUID* g) {
    if (size_t(m_end - m_p) < 16) return false;
    uint32_t d1 = 0;
    U32(&d1);
    g->Data1 = d1;
    g->Data2 = uint16_t(m_p[0] | m_p[1] << 8);
    g->Data3 = uint16_t(m_p[2] | m_p[3] << 8);
    memcpy(g->Data4, m_p + 4, 8);
    m_p += 12;
    return true;
  }
  bool Text(std::u16string* s) {
    uint32_t n;
    if (!U32(&n) || n > size_t(m_end - m_p) / 2) return false;
    s->resize(n);
    for (uint32_t i = 0; i < n; i++) (*s)[i] = char16_t(m_p[2 * i] | m_p[2 * i + 1] << 8);
    m_p += size_t(n) * 2;
    return true;
  }
  // Counts of records: never more than the bytes left could hold.
  bool Count(uint32_t* n, size_t minRecord) { return U32(n) && *n <= size_t(m_end - m_p) / minRecord; }
  bool AtEnd() const { return m_p == m_end; }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

}  // namespace detail

inline std::vector<uint8_t> EncodeFilterData(const FilterData& fd) {
  std::vector<uint8_t> out = {'O', 'F', 'D', '1'};
  detail::PutU32(&out, fd.merit);
  detail::PutU32(&out, uint32_t(fd.pins.size()));
  for (const PinData& p : fd.pins) {
    detail::PutU32(&out, p.flags);
    detail::PutU32(&out, p.instances);
    detail::PutU32(&out, p.hasName ? 1 : 0);
    detail::PutText(&out, p.name);
    detail::PutGuid(&out, p.connectsToFilter);
    detail::PutText(&out, p.connectsToPin);
    detail::PutGuid(&out, p.category);
    detail::PutU32(&out, uint32_t(p.types.size()));
    for (const PinType& t : p.types) {
      detail::PutGuid(&out, t.major);
      detail::PutGuid(&out, t.minor);
    }
    detail::PutU32(&out, uint32_t(p.mediums.size()));
    for (const PinMedium& m : p.mediums) {
      detail::PutGuid(&out, m.medium);
      detail::PutU32(&out, m.dw1);
      detail::PutU32(&out, m.dw2);
    }
  }
  return out;
}

// False for anything that is not a complete, well-formed value.
inline bool DecodeFilterData(const uint8_t* data, size_t size, FilterData* fd) {
  if (size < 4 || memcmp(data, "OFD1", 4) != 0) return false;
  detail::Reader r(data + 4, size - 4);
  uint32_t pins = 0;
  if (!r.U32(&fd->merit) || !r.Count(&pins, 48)) return false;
  fd->pins.clear();
  for (uint32_t i = 0; i < pins; i++) {
    PinData p;
    uint32_t hasName = 0, types = 0, mediums = 0;
    if (!r.U32(&p.flags) || !r.U32(&p.instances) || !r.U32(&hasName) || !r.Text(&p.name) ||
        !r.Guid(&p.connectsToFilter) || !r.Text(&p.connectsToPin) || !r.Guid(&p.category) ||
        !r.Count(&types, 32))
      return false;
    p.hasName = hasName != 0;
    for (uint32_t t = 0; t < types; t++) {
      PinType pt;
      if (!r.Guid(&pt.major) || !r.Guid(&pt.minor)) return false;
      p.types.push_back(pt);
    }
    if (!r.Count(&mediums, 24)) return false;
    for (uint32_t m = 0; m < mediums; m++) {
      PinMedium pm;
      if (!r.Guid(&pm.medium) || !r.U32(&pm.dw1) || !r.U32(&pm.dw2)) return false;
      p.mediums.push_back(pm);
    }
    fd->pins.push_back(std::move(p));
  }
  return r.AtEnd();
}

}  // namespace orv::graph
