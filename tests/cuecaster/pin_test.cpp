// The output pin on its own: media type negotiation, buffer sizes and the
// samples FillBuffer makes from the pending command.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "cue_fixture.h"

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

// A committed allocator of one buffer of the given size.
class Buffers {
 public:
  // The properties go in before Commit, since an allocator refuses to change them once its memory
  // is committed. With a single buffer, a second sample can be had only after the first has been
  // released.
  explicit Buffers(LONG size) {
    EXPECT_EQ(CreateMemoryAllocator(&m_alloc), S_OK);
    ALLOCATOR_PROPERTIES request = {1, size, 1, 0}, actual;
    EXPECT_EQ(m_alloc->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(m_alloc->Commit(), S_OK);
  }
  ~Buffers() {
    m_alloc->Decommit();
    m_alloc->Release();
  }
  // A sample whose buffer is full of 0xAA, so that zeroing shows.
  IMediaSample* Get() {
    IMediaSample* s = NULL;
    // With the only buffer still out, this call would block, so each sample must be released
    // before the next one is asked for.
    EXPECT_EQ(m_alloc->GetBuffer(&s, NULL, NULL, 0), S_OK);
    BYTE* p = NULL;
    s->GetPointer(&p);
    memset(p, 0xAA, (size_t)s->GetSize());
    // The data length starts at the full buffer size. A FillBuffer that forgot to set it would
    // then report a full sample where an empty one is expected.
    s->SetActualDataLength(s->GetSize());
    return s;
  }

 private:
  IMemAllocator* m_alloc = NULL;
};

// Runs one FillBuffer and copies all that the tests look at before releasing the sample, because
// after that the buffer belongs to the allocator again and the next Get overwrites it.
Received Fill(CPushPinDesktop* pin, Buffers* buffers) {
  IMediaSample* s = buffers->Get();
  Received r;
  EXPECT_EQ(pin->FillBuffer(s), S_OK);
  r.timeResult = s->GetTime(&r.start, &r.stop);
  LONGLONG m0, m1;
  r.mediaTimeResult = s->GetMediaTime(&m0, &m1);
  r.sync = s->IsSyncPoint() == S_OK;
  r.discontinuity = s->IsDiscontinuity() == S_OK;
  r.actual = s->GetActualDataLength();
  r.size = s->GetSize();
  BYTE* p = NULL;
  s->GetPointer(&p);
  // The whole buffer is copied, not just the valid data, so that the tests can also check the
  // bytes behind the command.
  r.bytes.assign(p, p + r.size);
  s->Release();
  return r;
}

// True when every byte from the given offset on is zero, and also when the offset lies at or past
// the end. An offset of 0 checks the whole buffer.
bool ZeroFrom(const Received& r, size_t from) {
  for (size_t i = from; i < r.bytes.size(); i++)
    if (r.bytes[i] != 0) return false;
  return true;
}

class CuePin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(src.filter, nullptr); }
  // The leading colons are needed: inside the class, this method hides the free function of the
  // same name.
  Received Fill() { return ::Fill(src.Pin(), &buffers); }
  SourceRef src;
  Buffers buffers{kScriptSampleBytes};
};

TEST_F(CuePin, CommandSampleLayout) {
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("hello")), S_OK);
  Received r = Fill();
  // Both strings are stored as two-byte characters, each with a terminator: 2 * (4 + 5) + 4 = 22
  // bytes for "TEXT" and "hello".
  ASSERT_EQ(r.actual, 22);
  ASSERT_EQ(r.size, kScriptSampleBytes);
  const BYTE expected[22] = {'T', 0,   'E', 0,   'X', 0,   'T', 0,   0, 0, 'h',
                             0,   'e', 0,   'l', 0,   'l', 0,   'o', 0, 0, 0};
  EXPECT_EQ(memcmp(r.bytes.data(), expected, sizeof expected), 0);
  EXPECT_TRUE(ZeroFrom(r, 22));
  EXPECT_EQ(r.Type(), WSTR("TEXT"));
  EXPECT_EQ(r.Param(), WSTR("hello"));

  // The first fill used the command up. The next sample is empty, and its buffer must be zeroed
  // again even though its data length is 0.
  Received next = Fill();
  EXPECT_EQ(next.actual, 0);
  EXPECT_TRUE(ZeroFrom(next, 0));
}

TEST_F(CuePin, EverySampleCarriesTimesAndFlags) {
  for (int n = 0; n < 4; n++) {
    // The third of four samples carries a command, so the loop shows times and flags running on
    // unchanged before, during and after one. Its length is 2 * (3 + 1) + 4 = 12 bytes.
    if (n == 2) {
      ASSERT_EQ(src.Set(WSTR("URL"), WSTR("x")), S_OK);
    }
    Received r = Fill();
    EXPECT_EQ(r.actual, n == 2 ? 2 * (3 + 1) + 4 : 0) << n;
    if (n != 2) {
      EXPECT_TRUE(ZeroFrom(r, 0)) << n;
    }
    EXPECT_EQ(r.timeResult, S_OK) << n;
    // Times are in units of 100 ns, so each sample lasts 1 ms and starts where the one before
    // stopped: sample 2 runs from 20000 to 30000. They come from a running count, not from a
    // clock.
    EXPECT_EQ(r.start, n * 10000LL) << n;
    EXPECT_EQ(r.stop, (n + 1) * 10000LL) << n;
    EXPECT_EQ(r.mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET) << n;
    EXPECT_TRUE(r.sync) << n;
    EXPECT_TRUE(r.discontinuity) << n;
  }
}

TEST_F(CuePin, HalfSetCommandStaysPendingUntilReplaced) {
  // A command with an empty half is accepted but not sent. The samples stay empty until a later
  // call supplies both strings.
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("")), S_OK);
  EXPECT_EQ(Fill().actual, 0);
  EXPECT_EQ(Fill().actual, 0);
  // A new call replaces both strings and never merges with the old ones. If "TEXT" had survived
  // from the call above, this fill would have sent it with "caption".
  ASSERT_EQ(src.Set(WSTR(""), WSTR("caption")), S_OK);
  EXPECT_EQ(Fill().actual, 0);
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("caption")), S_OK);
  Received r = Fill();
  EXPECT_EQ(r.Type(), WSTR("TEXT"));
  EXPECT_EQ(r.Param(), WSTR("caption"));
}

TEST_F(CuePin, EachCommandGoesOutOnceAndTheLastSetWins) {
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("first")), S_OK);
  // There is room for one pending command and no queue, so "first" is lost without ever being
  // sent.
  ASSERT_EQ(src.Set(WSTR("CAPTION"), WSTR("second")), S_OK);
  Received r = Fill();
  EXPECT_EQ(r.Type(), WSTR("CAPTION"));
  EXPECT_EQ(r.Param(), WSTR("second"));
  EXPECT_EQ(Fill().actual, 0);
  EXPECT_EQ(Fill().actual, 0);
  // The same command again is a new command.
  ASSERT_EQ(src.Set(WSTR("CAPTION"), WSTR("second")), S_OK);
  EXPECT_EQ(Fill().Param(), WSTR("second"));
  EXPECT_EQ(Fill().actual, 0);
}

TEST_F(CuePin, RefusedCommandsLeaveThePendingOne) {
  // Besides null pointers, the limit is on the two strings together: 60 and 61 characters need 2 *
  // 121 + 4 = 246 bytes, two more than a sample holds. The order of the two lengths makes no
  // difference.
  const WString s260(260, WCHAR('a')), s259(259, WCHAR('b')), s60(60, WCHAR('c')), s61(61, WCHAR('d'));
  struct Case {
    const WCHAR* type;
    const WCHAR* param;
    HRESULT hr;
  } cases[] = {
      {nullptr, WSTR("x"), E_POINTER},          {WSTR("TEXT"), nullptr, E_POINTER},
      {s260.c_str(), WSTR("x"), E_INVALIDARG},  {WSTR("TEXT"), s260.c_str(), E_INVALIDARG},
      {s259.c_str(), WSTR(""), E_INVALIDARG},   {s60.c_str(), s61.c_str(), E_INVALIDARG},
      {s61.c_str(), s60.c_str(), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // Each round sets the command afresh, because the fill at the end of the round before has used
    // it up.
    ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("kept")), S_OK);
    EXPECT_EQ(src.settings->SetScriptCommand(c.type, c.param), c.hr);
    Received r = Fill();
    EXPECT_EQ(r.Type(), WSTR("TEXT"));
    EXPECT_EQ(r.Param(), WSTR("kept"));
  }
}

TEST_F(CuePin, LongestCommandFillsTheWholeSample) {
  // This is the upper edge of what is accepted: 2 * (60 + 60) + 4 = 244 bytes, which leaves no
  // spare byte in the sample.
  const WString type(60, WCHAR('t')), param(60, WCHAR('p'));
  ASSERT_EQ(src.Set(type, param), S_OK);
  Received r = Fill();
  EXPECT_EQ(r.actual, kScriptSampleBytes);
  EXPECT_EQ(r.Type(), type);
  EXPECT_EQ(r.Param(), param);
}

TEST_F(CuePin, CommandLargerThanTheBufferWaitsForOneThatHoldsIt) {
  // The command needs 244 bytes and this buffer has 100. FillBuffer must still succeed, with an
  // empty sample and nothing truncated, and keep the command for the fixture's larger buffer.
  Buffers small(100);
  const WString type(60, WCHAR('t')), param(60, WCHAR('p'));
  ASSERT_EQ(src.Set(type, param), S_OK);
  Received r = ::Fill(src.Pin(), &small);
  EXPECT_EQ(r.actual, 0);
  EXPECT_TRUE(ZeroFrom(r, 0));
  EXPECT_EQ(Fill().Param(), param);
}

TEST_F(CuePin, NullSample) { EXPECT_EQ(src.Pin()->FillBuffer(NULL), E_POINTER); }

TEST_F(CuePin, TakesNoQualityMessages) {
  // A proportion of 500 out of 1000 asks the source to halve its rate. The pin declines, so a slow
  // sink can't change the pacing this way.
  Quality q = {Famine, 500, 0, 0};
  EXPECT_EQ(src.Pin()->Notify(src.base, q), E_FAIL);
}

TEST_F(CuePin, OffersOneScriptType) {
  CMediaType mt;
  // An index past the single type is the normal end of an enumeration and gives a success code. A
  // negative index is a caller's mistake and gives an error.
  EXPECT_EQ(src.Pin()->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(src.Pin()->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(src.Pin()->GetMediaType(0, nullptr), E_POINTER);
  ASSERT_EQ(src.Pin()->GetMediaType(0, &mt), S_OK);

  EXPECT_EQ(*mt.Type(), WMMEDIATYPE_Script);
  EXPECT_EQ(*mt.Subtype(), GUID_NULL);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_FALSE(mt.IsTemporalCompressed());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_EQ(*mt.FormatType(), WMFORMAT_Script);
  ASSERT_EQ(mt.FormatLength(), sizeof(WM_MEDIA_TYPE));
  // The block grows from 72 to 88 bytes with 8-byte pointers: 4 more for each of the two pointers,
  // and 4 bytes of padding in front of each.
  ASSERT_EQ(mt.FormatLength(), sizeof(void*) == 4 ? 72u : 88u);

  const WM_MEDIA_TYPE* inner = reinterpret_cast<const WM_MEDIA_TYPE*>(mt.Format());
  EXPECT_EQ(inner->majortype, WMMEDIATYPE_Script);
  EXPECT_EQ(inner->subtype, GUID_NULL);
  // The inner header doesn't repeat the outer one here. Outside, the samples are of fixed size
  // with a sample size of 1; inside, both fields are 0.
  EXPECT_EQ(inner->bFixedSizeSamples, 0);
  EXPECT_EQ(inner->bTemporalCompression, 0);
  EXPECT_EQ(inner->lSampleSize, 0u);
  EXPECT_EQ(inner->formattype, WMFORMAT_Script);
  EXPECT_EQ(inner->pUnk, nullptr);
  EXPECT_EQ(inner->cbFormat, 16u);
  ASSERT_NE(inner->pbFormat, nullptr);
  // The block is exactly as long as the header, so this GUID lies outside it. Copying the format
  // block copies only the address, and the GUID has to outlive every copy of the type.
  EXPECT_EQ(reinterpret_cast<const WMSCRIPTFORMAT*>(inner->pbFormat)->scriptType, WMSCRIPTTYPE_TwoStrings);

  // The type the pin offers is one it accepts.
  EXPECT_EQ(src.Pin()->CheckMediaType(&mt), S_OK);
  EXPECT_EQ(src.Pin()->SetMediaType(&mt), S_OK);
}

// The format block byte for byte: each field at its offset for this process's pointer size, every
// other byte (the padding of 8-byte pointers) zero.
TEST_F(CuePin, ScriptFormatBlockBytes) {
  CMediaType mt;
  ASSERT_EQ(src.Pin()->GetMediaType(0, &mt), S_OK);
  const bool wide = sizeof(void*) == 8;
  const size_t size = wide ? 88 : 72, ptr = wide ? 8 : 4;
  ASSERT_EQ(mt.FormatLength(), size);
  const BYTE* block = mt.Format();

  // The address can differ from run to run, so it's read from the block first and then used as the
  // expected value at the raw offset in the table.
  const UINT_PTR script = reinterpret_cast<UINT_PTR>(
      reinterpret_cast<const WM_MEDIA_TYPE*>(block)->pbFormat);
  ASSERT_NE(script, 0u);
  EXPECT_EQ(*reinterpret_cast<const GUID*>(script), WMSCRIPTTYPE_TwoStrings);
  const ULONG cbFormat = 16;
  struct Field {
    const char* name;
    size_t offset, size;
    const void* value;  // null: zero bytes
  } fields[] = {
      {"majortype", 0, 16, &WMMEDIATYPE_Script},
      {"formattype", 44, 16, &WMFORMAT_Script},
      {"cbFormat", wide ? 72u : 64u, 4, &cbFormat},
      {"pbFormat", wide ? 80u : 68u, ptr, &script},
  };
  // Marks the bytes that a table row accounts for. The rest must be zero, which covers the
  // subtype, the size fields and the unknown pointer as well as the padding.
  std::vector<bool> set(size, false);
  for (const Field& f : fields) {
    ASSERT_LE(f.offset + f.size, size) << f.name;
    EXPECT_EQ(memcmp(block + f.offset, f.value, f.size), 0) << f.name;
    for (size_t i = f.offset; i < f.offset + f.size; ++i) set[i] = true;
  }
  for (size_t i = 0; i < size; ++i) {
    if (!set[i]) {
      EXPECT_EQ(block[i], 0) << "byte " << i;
    }
  }
}

TEST_F(CuePin, MediaTypeChecks) {
  CMediaType offered;
  ASSERT_EQ(src.Pin()->GetMediaType(0, &offered), S_OK);
  // The two results are kept apart because the methods look at different parts: CheckMediaType
  // turns down only a foreign outer major type, while SetMediaType judges the format block.
  struct Case {
    const char* name;
    void (*change)(CMediaType* mt);
    HRESULT check, set;
  } cases[] = {
      {"offered type", [](CMediaType*) {}, S_OK, S_OK},
      {"other major type", [](CMediaType* mt) { mt->SetType(&MEDIATYPE_Video); }, E_INVALIDARG, S_OK},
      {"other subtype and format type",
       [](CMediaType* mt) {
         mt->SetSubtype(&MEDIASUBTYPE_RGB24);
         mt->SetFormatType(&FORMAT_VideoInfo);
       },
       S_OK, S_OK},
      {"no format block", [](CMediaType* mt) { mt->ResetFormatBuffer(); }, S_OK, E_INVALIDARG},
      {"format block too short", [](CMediaType* mt) { mt->ReallocFormatBuffer(59); }, S_OK, E_INVALIDARG},
      {"inner major type",
       [](CMediaType* mt) { reinterpret_cast<WM_MEDIA_TYPE*>(mt->Format())->majortype = MEDIATYPE_Video; },
       S_OK, E_INVALIDARG},
      {"inner format type",
       [](CMediaType* mt) { reinterpret_cast<WM_MEDIA_TYPE*>(mt->Format())->formattype = FORMAT_VideoInfo; },
       S_OK, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // Every case works on its own copy, so a change made for one row can't leak into the next.
    CMediaType mt(offered);
    c.change(&mt);
    EXPECT_EQ(src.Pin()->CheckMediaType(&mt), c.check) << c.name;
    // SetMediaType looks only at the format block.
    if (c.check == S_OK) {
      EXPECT_EQ(src.Pin()->SetMediaType(&mt), c.set) << c.name;
    }
  }
  EXPECT_EQ(src.Pin()->CheckMediaType(nullptr), E_POINTER);
}

// The pin needs 244 bytes and checks what it was granted, not just the return code: more is fine,
// one byte less is E_FAIL. An error from the allocator itself is passed on unchanged.
TEST_F(CuePin, DecideBufferSize) {
  struct Case {
    LONG grant;
    HRESULT refusal;
    HRESULT hr;
  } cases[] = {
      {244, S_OK, S_OK},
      {4096, S_OK, S_OK},
      {243, S_OK, E_FAIL},
      {244, VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_COMMITTED},
  };
  for (const Case& c : cases) {
    CScriptedAllocator alloc;
    alloc.grantBytes = c.grant;
    alloc.result = c.refusal;
    // Count and size start at values the pin has to overwrite with 1 and 244. Alignment and prefix
    // are the other side's wishes and must reach the allocator untouched.
    ALLOCATOR_PROPERTIES proposed = {7, 9, 8, 16};
    EXPECT_EQ(src.Pin()->DecideBufferSize(&alloc, &proposed), c.hr) << c.grant;
    EXPECT_EQ(alloc.calls, 1);
    EXPECT_EQ(alloc.request.cBuffers, 1);
    EXPECT_EQ(alloc.request.cbBuffer, 244);
    EXPECT_EQ(alloc.request.cbAlign, 8);
    EXPECT_EQ(alloc.request.cbPrefix, 16);
  }
  CScriptedAllocator alloc;
  ALLOCATOR_PROPERTIES proposed = {};
  EXPECT_EQ(src.Pin()->DecideBufferSize(nullptr, &proposed), E_POINTER);
  EXPECT_EQ(src.Pin()->DecideBufferSize(&alloc, nullptr), E_POINTER);
}

#ifndef _WIN32
// Natively the debugger lines go where ORVANE_DEBUG_OUTPUT says.
TEST(CueDebugOutput, FirstFillAndEachCommandSample) {
  char path[] = "/tmp/cue_debug_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique path is needed here. The file is opened again for reading once the source has
  // written to it.
  close(fd);
  setenv("ORVANE_DEBUG_OUTPUT", path, 1);
  {
    // The inner block ends the source's life before the variable is unset and the file is read.
    SourceRef src;
    Buffers buffers(kScriptSampleBytes);
    ASSERT_EQ(src.Set(WSTR("CAPTION"), WSTR("a")), S_OK);
    Fill(src.Pin(), &buffers);
    Fill(src.Pin(), &buffers);
    ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("b")), S_OK);
    Fill(src.Pin(), &buffers);
  }
  unsetenv("ORVANE_DEBUG_OUTPUT");
  std::string text;
  FILE* f = fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  remove(path);
  // The opening line appears once, though there were three fills, and the empty second sample adds
  // nothing. The other line is fixed text: it reads "Set TEXT" for the CAPTION command too.
  EXPECT_EQ(text, "First sample for script command\nSet TEXT\nSet TEXT\n");
}
#endif

}  // namespace
