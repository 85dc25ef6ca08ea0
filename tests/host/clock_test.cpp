// The reference clocks: the graph's system clock is the kit's clock, so the
// two agree on arguments; advises are timed on the clock's own time source.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "streams.h"
#include "test_env.h"

namespace {

// A kit clock whose time runs an hour ahead of the performance counter.
class CLeadingClock : public CBaseReferenceClock {
 public:
  explicit CLeadingClock(HRESULT* phr) : CBaseReferenceClock(NAME("leading clock"), NULL, phr) {}
  // GetTime and the advise thread both build on this virtual, so the whole clock moves ahead, not
  // just the time it reports.
  REFERENCE_TIME GetPrivateTime() override { return CBaseReferenceClock::GetPrivateTime() + kHour; }
  // 3600 s in units of 100 ns.
  static constexpr REFERENCE_TIME kHour = 36000000000LL;
};

// The new object has no references yet; the query takes the first one, which the caller owns and
// whose Release deletes the clock.
IReferenceClock* NewKitClock() {
  HRESULT hr = S_OK;
  CBaseReferenceClock* clock = new CBaseReferenceClock(NAME("kit clock"), NULL, &hr);
  IReferenceClock* rc = nullptr;
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&rc));
  return rc;
}

// Needs COM started and the graph classes registered. If creation fails the pointer stays null,
// which SetUp catches.
IReferenceClock* NewSystemClock() {
  IReferenceClock* rc = nullptr;
  CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                   reinterpret_cast<void**>(&rc));
  return rc;
}

class Clocks : public ::testing::TestWithParam<std::string> {
 protected:
  // The order matters: the system clock can be created only once COM is up and its class is
  // registered.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(S_OK, orv::test::RegisterGraphClasses());
    m_clock = GetParam() == "system" ? NewSystemClock() : NewKitClock();
    ASSERT_NE(m_clock, nullptr);
    m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Starts at 0 with a high limit, so releases that come before a wait add up and are not lost.
    m_semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  }
  // Runs even when SetUp stopped early, hence the null check. The clock goes before the handles,
  // which its thread may still signal, and before COM is shut down.
  void TearDown() override {
    if (m_clock) m_clock->Release();
    CloseHandle(m_event);
    CloseHandle(m_semaphore);
    CoUninitialize();
  }
  IReferenceClock* m_clock = nullptr;
  HANDLE m_event = nullptr;
  HANDLE m_semaphore = nullptr;
};

TEST_P(Clocks, CheckTheArgumentsAlike) {
  REFERENCE_TIME now = 0;
  ASSERT_TRUE(SUCCEEDED(m_clock->GetTime(&now)));
  const REFERENCE_TIME later = 600000000;  // a minute
  struct Case {
    const char* what;
    // A one-shot is due at base + stream; for a periodic advise, base is the first due time and
    // stream the period. The negative stream row adds up to a minute from now and is still
    // refused, so the sign is checked by itself and not just the sum.
    REFERENCE_TIME base, stream;
    bool periodic, withHandle;
    HRESULT expected;
  } cases[] = {
      {"one-shot due later", now, later, false, true, S_OK},
      {"one-shot with a negative stream time", now + 2 * later, -later, false, true, E_INVALIDARG},
      {"one-shot due at time 0", 0, 0, false, true, E_INVALIDARG},
      {"one-shot without an event", now, later, false, false, E_INVALIDARG},
      {"periodic from time 0", 0, 10000, true, true, S_OK},
      {"periodic from a negative time", -1, 10000, true, true, E_INVALIDARG},
      {"periodic with period 0", now, 0, true, true, E_INVALIDARG},
      {"periodic without a semaphore", now, 10000, true, false, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    DWORD_PTR cookie = 0;
    HRESULT hr = c.periodic ? m_clock->AdvisePeriodic(c.base, c.stream, c.withHandle ? (HSEMAPHORE)m_semaphore : 0,
                                                      &cookie)
                            : m_clock->AdviseTime(c.base, c.stream, c.withHandle ? (HEVENT)m_event : 0, &cookie);
    EXPECT_EQ(hr, c.expected) << c.what;
    // The cookie starts at 0 and must stay so on refusal, so a nonzero one always stands for a
    // pending advise.
    EXPECT_EQ(cookie != 0, hr == S_OK) << c.what;
    if (cookie) {
      // Removed before the next row; the periodic advise from time 0 would otherwise go on
      // releasing the semaphore every millisecond.
      EXPECT_EQ(m_clock->Unadvise(cookie), S_OK) << c.what;
    }
  }
  // The other arguments are valid here, so E_POINTER can only come from the missing cookie.
  EXPECT_EQ(m_clock->AdviseTime(now, later, (HEVENT)m_event, nullptr), E_POINTER);
  EXPECT_EQ(m_clock->AdvisePeriodic(now, 10000, (HSEMAPHORE)m_semaphore, nullptr), E_POINTER);
  EXPECT_EQ(m_clock->Unadvise(12345), S_FALSE);
}

TEST_P(Clocks, PeriodicAdviseFromThePastCatchesUpAtOnce) {
  REFERENCE_TIME now = 0;
  m_clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // Due 50 ms ago, every 10 ms: six releases are owed already.
  ASSERT_EQ(m_clock->AdvisePeriodic(now - 500000, 100000, (HSEMAPHORE)m_semaphore, &cookie), S_OK);
  // Due at -50, -40, -30, -20, -10 and 0 ms: six counts, one taken by each wait. The 5 s only
  // bounds a hang.
  for (int i = 0; i < 6; i++) EXPECT_EQ(WaitForSingleObject(m_semaphore, 5000), WAIT_OBJECT_0) << i;
  EXPECT_EQ(m_clock->Unadvise(cookie), S_OK);
}

// The parameter doubles as the test name's suffix, so it must be unique and made of characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(KitAndSystem, Clocks, ::testing::Values("kit", "system"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ClockTimeBase, AdvisesAreDueOnTheClocksOwnTime) {
  HRESULT hr = S_OK;
  CLeadingClock* clock = new CLeadingClock(&hr);
  ASSERT_EQ(hr, S_OK);
  // The object starts without references; this one keeps it alive until the release at the end
  // deletes it.
  clock->NonDelegatingAddRef();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // 200 ms on the clock's own time; on the performance counter this time
  // lies an hour ahead.
  ASSERT_EQ(clock->AdviseTime(now, 2000000, (HEVENT)event, &cookie), S_OK);
  // Nothing may fire in the first 50 of the 200 ms. The longer wait below covers the opposite
  // error: timed on the performance counter, the event would come an hour late.
  EXPECT_EQ(WaitForSingleObject(event, 50), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  // Both readings are from the leading clock, so its hour cancels out and at least the 200 ms must
  // remain.
  EXPECT_GE(after - now, 2000000);
  CloseHandle(event);
  clock->NonDelegatingRelease();
}

TEST(ClockTimeBase, LastReleaseWithAdvisesPendingEndsTheThreadFirst) {
  // The advise thread reads the derived clock's time until it ends; the
  // last release must end it before the clock is taken apart (ThreadSanitizer
  // reports it otherwise).
  for (int i = 0; i < 20; i++) {
    HRESULT hr = S_OK;
    CLeadingClock* clock = new CLeadingClock(&hr);
    clock->NonDelegatingAddRef();
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    // A period of 0.1 ms keeps the thread reading the time almost constantly, which makes an
    // overlap with the teardown likely within the 20 rounds.
    ASSERT_EQ(clock->AdvisePeriodic(now, 1000, (HSEMAPHORE)semaphore, &cookie), S_OK);
    // The first release proves that the thread is running and serving the advise before the clock
    // is let go.
    ASSERT_EQ(WaitForSingleObject(semaphore, 5000), WAIT_OBJECT_0);
    // There is no Unadvise before this on purpose: the advise must still be pending when the only
    // reference goes.
    clock->NonDelegatingRelease();
    // Closed only after the clock is gone, since its thread may release the semaphore until it
    // ends.
    CloseHandle(semaphore);
  }
}

}  // namespace
