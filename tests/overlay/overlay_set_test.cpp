// The overlay set: building items from a description, rendering, timed rebuilds.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "overlay_fixture.h"

namespace {

using orv::test::MakeTime;
using orv::test::OverlayTest;

LONGLONG Ticks(const SYSTEMTIME& st) {
  const FILETIME ft = orv::test::ToFileTime(st);
  return LONGLONG(ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

class OverlaySetTest : public OverlayTest {
 protected:
  std::vector<int> Positions() const {
    std::vector<int> xs;
    for (size_t i = 0; i < m_overlay.GetItemCount(); ++i) xs.push_back(m_overlay.GetItem(i)->m_x);
    return xs;
  }
  COverlay m_overlay;
};

TEST_F(OverlaySetTest, NewSetIsEmpty) {
  EXPECT_EQ(m_overlay.GetItemCount(), 0u);
  EXPECT_EQ(m_overlay.GetDescription(), "");
  EXPECT_EQ(m_overlay.GetFrameWidth(), 0);
  EXPECT_EQ(m_overlay.GetFrameHeight(), 0);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), 0);
  EXPECT_EQ(m_overlay.GetOpacity(), 255);
}

TEST_F(OverlaySetTest, BuildsOneItemPerAcceptedDescription) {
  const struct {
    std::string description;
    std::vector<int> xs;
  } cases[] = {
      {"A-0-0-|B-10-10-", {0, 10}},
      {"A-1-0-|x-1|B-3-0-", {1, 3}},  // a failed middle item leaves the others
      {"", {}},
      {"A-4-0-|", {4}},  // the empty last segment yields nothing
      {"|||", {}},
      {"A-1-0-|_BITMAP_-2-0-overlay_test_none|B-3-0-Arial-16-700-ffffff-Italic--000000-3", {1, 3}},
      // An item description is cut at 1023 characters and never runs into the next.
      {std::string(1500, 'a') + "-9-9-|B-5-0-", {5}},
      {"A-6-0-" + std::string(1500, 'a') + "|B-7-0-", {6, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m_overlay.SetDescription(c.description.c_str(), 200), 0);
    EXPECT_EQ(m_overlay.GetDescription(), c.description);
    EXPECT_EQ(m_overlay.GetOpacity(), 200);
    EXPECT_EQ(Positions(), c.xs) << c.description.substr(0, 80);
  }
  m_overlay.ClearItems();
  EXPECT_EQ(m_overlay.GetItemCount(), 0u);
  EXPECT_EQ(m_overlay.Rebuild(), 0);
  EXPECT_EQ(Positions(), (std::vector<int>{6, 7}));
  EXPECT_EQ(m_overlay.SetDescription(nullptr, 0), 0);
  EXPECT_EQ(m_overlay.GetItemCount(), 0u);
}

TEST_F(OverlaySetTest, RendersLaterItemsOnTopWithTheSetOpacity) {
  // Two boxes; the second overlaps the first from (4, 4) on.
  const char* description = "HH-0-0-Arial-20-400-ffffff--ff0000|HH-4-4-Arial-20-400-ffffff--0000ff";
  const int w = 100, h = 60;
  std::vector<BYTE> frame(w * h * 3, 0);
  m_overlay.SetFrameSize(w, h);
  EXPECT_EQ(m_overlay.GetFrameWidth(), w);
  EXPECT_EQ(m_overlay.GetItemCount(), 0u);  // no rebuild on a new size
  m_overlay.SetDescription(description, 300);
  ASSERT_EQ(m_overlay.GetItemCount(), 2u);
  ASSERT_EQ(m_overlay.Render(frame.data()), 0);
  auto at = [&](int row, int column) { return &frame[size_t(row * w + column) * 3]; };
  // Margin pixels: the first item's red box, then the second's blue one over it.
  EXPECT_EQ(at(1, 1)[0], 0);
  EXPECT_EQ(at(1, 1)[2], 254);
  EXPECT_EQ(at(5, 5)[0], 254);
  EXPECT_EQ(at(5, 5)[2], 0);
  // Outside both items.
  const COverlayItem* second = m_overlay.GetItem(1);
  EXPECT_EQ(at(4 + second->m_height, 4 + second->m_width)[0], 0);

  // At opacity 0 (from -5) every covered pixel loses one step per item over it.
  std::fill(frame.begin(), frame.end(), BYTE(100));
  m_overlay.SetDescription(description, -5);
  m_overlay.Render(frame.data());
  EXPECT_EQ(at(1, 1)[0], 99);
  EXPECT_EQ(at(5, 5)[0], 98);
  EXPECT_EQ(at(h - 1, w - 1)[0], 100);
}

TEST_F(OverlaySetTest, DrawsNothingWithoutAFrameSizeOrOnATopDownFrame) {
  std::vector<BYTE> frame(64 * 64 * 3, 7);
  m_overlay.SetDescription("HH-0-0-Arial-20-400-ffffff--000000", 255);
  ASSERT_EQ(m_overlay.GetItemCount(), 1u);
  m_overlay.Render(frame.data());
  EXPECT_EQ(frame, std::vector<BYTE>(64 * 64 * 3, 7));
  m_overlay.SetFrameSize(64, -64);
  m_overlay.Render(frame.data());
  EXPECT_EQ(frame, std::vector<BYTE>(64 * 64 * 3, 7));
  m_overlay.SetFrameSize(64, 64);
  m_overlay.Render(frame.data());
  EXPECT_NE(frame, std::vector<BYTE>(64 * 64 * 3, 7));
}

// The local clock in file-time units, as the set reads it.
LONGLONG LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return Ticks(st);
}

TEST_F(OverlaySetTest, TimedRebuildsFollowTheLocalClock) {
  UseRealClock();
  std::vector<BYTE> frame(16 * 16 * 3, 0);
  m_overlay.SetFrameSize(16, 16);
  m_overlay.SetDescription("A-0-0-", 255);
  const LONGLONG before = LocalNow();
  m_overlay.Render(frame.data());
  const LONGLONG first = m_overlay.GetLastTimedRebuild();
  EXPECT_GE(first, before);
  EXPECT_LE(first, LocalNow());

  m_overlay.Render(frame.data());
  if (LocalNow() - first <= kOverlayRebuildInterval) {
    EXPECT_EQ(m_overlay.GetLastTimedRebuild(), first);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const LONGLONG later = LocalNow();
  m_overlay.Render(frame.data());
  EXPECT_GE(m_overlay.GetLastTimedRebuild(), later);
  EXPECT_LE(m_overlay.GetLastTimedRebuild(), LocalNow());
  ASSERT_EQ(m_overlay.GetItemCount(), 1u);
}

#ifndef _WIN32
// Width of the item that the description gives at the clock's present time.
int WidthNow(const char* description) {
  COverlayItem item;
  EXPECT_EQ(item.Initialize(description, OverlayLocalTime()), 0);
  return item.m_width;
}

TEST_F(OverlaySetTest, RenderRebuildsAtMostEveryThreeTenthsOfASecond) {
  // The seconds of the clock as the text: "9" and "10" differ in width.
  const char* description = "_TIMEs_-0-0-Arial-60-";
  std::vector<BYTE> frame(16 * 16 * 3, 0);
  m_overlay.SetFrameSize(16, 16);

  const SYSTEMTIME t0 = MakeTime(2025, 12, 17, 14, 5, 9, 800);
  SetClock(t0);
  const int narrow = WidthNow(description);
  m_overlay.SetDescription(description, 255);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), 0);  // SetDescription's rebuild is not a timed one
  m_overlay.Render(frame.data());                 // the first Render always rebuilds
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t0));
  EXPECT_EQ(m_overlay.GetItem(0)->m_width, narrow);

  const SYSTEMTIME t1 = MakeTime(2025, 12, 17, 14, 5, 10, 0);  // 0.2 s later
  SetClock(t1);
  const int wide = WidthNow(description);
  ASSERT_NE(wide, narrow);
  m_overlay.Render(frame.data());
  EXPECT_EQ(m_overlay.GetItem(0)->m_width, narrow);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t0));

  const SYSTEMTIME t2 = MakeTime(2025, 12, 17, 14, 5, 10, 110);  // 0.31 s after the last rebuild
  SetClock(t2);
  m_overlay.Render(frame.data());
  EXPECT_EQ(m_overlay.GetItem(0)->m_width, wide);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t2));

  const SYSTEMTIME t3 = MakeTime(2025, 12, 17, 14, 5, 10, 410);  // exactly 0.3 s: not yet
  SetClock(t3);
  m_overlay.Render(frame.data());
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t2));

  // A clock set back gives no rebuild either.
  SetClock(MakeTime(2025, 12, 17, 14, 5, 5, 0));
  m_overlay.Render(frame.data());
  EXPECT_EQ(m_overlay.GetItem(0)->m_width, wide);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t2));

  // SetDescription rebuilds at once but leaves the timer alone.
  m_overlay.SetDescription(description, 255);
  EXPECT_EQ(m_overlay.GetItem(0)->m_width, narrow);
  EXPECT_EQ(m_overlay.GetLastTimedRebuild(), Ticks(t2));
}
#endif  // the clock is held by a hook of the native layer

}  // namespace
