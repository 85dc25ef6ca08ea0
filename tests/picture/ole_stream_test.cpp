/*
 * Checks the COM streams and the global memory blocks beneath them through the Windows calls that
 * make and use them. Each stream test opens a stream on a temporary file or a memory block, moves
 * one shared position by reading, writing and seeking, and compares results, byte counts and
 * sizes. The steps within a test build on each other, since every read or seek starts where the
 * last successful one ended. The last two tests leave streams aside and check the handle rules of
 * GlobalAlloc, GlobalLock, GlobalReAlloc and GlobalFree.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "orvwin.h"

namespace {

LARGE_INTEGER At(LONGLONG v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

// Passes the HRESULT through untouched, so a test can check failures as well as S_OK. The
// temporary wide path lives until the call has returned.
HRESULT Open(const std::string& path, DWORD mode, IStream** s) {
  return SHCreateStreamOnFileW(orv::test::WidePath(path).c_str(), mode, s);
}

TEST(FileStream, ReadSeekStat) {
  orv::test::TempDir dir;
  const std::string path = dir.Write("data.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  IStream* s = nullptr;
  ASSERT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, &s), S_OK);
  BYTE buf[16] = {};
  ULONG got = 0;
  EXPECT_EQ(s->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[3], 4);
  ULARGE_INTEGER pos{};
  // Three bytes before the end of ten is position 7, so the next read finds the values 8, 9 and 10
  // and stops at position 10.
  EXPECT_EQ(s->Seek(At(-3), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 7u);
  EXPECT_EQ(s->Read(buf, 16, &got), S_FALSE);  // short read at the end
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(s->Seek(At(-1), STREAM_SEEK_SET, &pos), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
  // From position 10, moving back 11 would give -1. The seek by 0 that follows reads the position
  // back, to prove that neither refused seek moved it.
  EXPECT_EQ(s->Seek(At(-11), STREAM_SEEK_CUR, &pos), HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(s->Seek(At(0), STREAM_SEEK_CUR, &pos), S_OK);  // a failed seek leaves the position
  EXPECT_EQ(pos.QuadPart, 10u);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 10u);
  EXPECT_EQ(s->Write(buf, 1, nullptr), STG_E_ACCESSDENIED);  // opened for reading only
  // A count of 0 shows that the calls above left no extra reference on the stream.
  EXPECT_EQ(s->Release(), 0u);
}

TEST(FileStream, StatSaysStream) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's file stream leaves STATSTG.type 0";
#endif
  orv::test::TempDir dir;
  IStream* s = nullptr;
  ASSERT_EQ(Open(dir.Write("data.bin", {1, 2}), STGM_READ, &s), S_OK);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  s->Release();
}

TEST(FileStream, ShareModesAmongStreams) {
  orv::test::TempDir dir;
  const std::string path = dir.Write("data.bin", {1, 2, 3});
  IStream* reader = nullptr;
  IStream* other = nullptr;
  IStream* writer = nullptr;
  ASSERT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, &reader), S_OK);
  ASSERT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, &other), S_OK);  // readers share
  // The writer denies nothing itself; it is refused because the readers already open deny writing.
  // Both must be released before the same call succeeds below.
  EXPECT_EQ(Open(path, STGM_WRITE | STGM_SHARE_DENY_NONE, &writer), HRESULT_FROM_WIN32(32));
  EXPECT_EQ(writer, nullptr);
  reader->Release();
  other->Release();
  ASSERT_EQ(Open(path, STGM_WRITE | STGM_SHARE_DENY_NONE, &writer), S_OK);
  // The conflict also counts the other way round: a reader that denies writing cannot join while a
  // writer is open.
  EXPECT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, &reader), HRESULT_FROM_WIN32(32));
  writer->Release();
}

TEST(FileStream, CreateWriteAndOpenErrors) {
  orv::test::TempDir dir;
  const std::string path = dir.File("new.bin");
  IStream* s = nullptr;
  // Without STGM_CREATE a missing file is an error, and the output pointer stays null.
  EXPECT_EQ(Open(path, STGM_READ, &s), HRESULT_FROM_WIN32(2));
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(Open(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
  ULONG put = 0;
  EXPECT_EQ(s->Write("abcdef", 6, &put), S_OK);
  EXPECT_EQ(put, 6u);
  ULARGE_INTEGER size;
  // Six bytes were written, so a size of 4 cuts the file back to "abcd", which the second open
  // reads.
  size.QuadPart = 4;
  EXPECT_EQ(s->SetSize(size), S_OK);
  // The stream was opened exclusively, so it has to go before the file can be opened again.
  s->Release();
  ASSERT_EQ(Open(path, STGM_READ, &s), S_OK);
  char buf[8] = {};
  ULONG got = 0;
  s->Read(buf, 8, &got);
  EXPECT_EQ(std::string(buf, got), "abcd");
  s->Release();
  EXPECT_NE(Open("/", STGM_READ, &s), S_OK);  // a directory is no stream
  EXPECT_EQ(Open(path, STGM_READ, nullptr), E_INVALIDARG);
}

TEST(MemoryStream, GrowsSeeksAndShowsItsBlock) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  std::vector<BYTE> data(100000);
  // The values wrap at 256, so a block put in the wrong place is unlikely to compare equal. Bytes
  // 1 and 2 are 7 and 14, which the clone reads later.
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i * 7);
  ULONG put = 0;
  ASSERT_EQ(s->Write(data.data(), ULONG(data.size()), &put), S_OK);
  EXPECT_EQ(put, data.size());
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(At(-1), STREAM_SEEK_SET, &pos), STG_E_SEEKERROR);
  ASSERT_EQ(s->Seek(At(10), STREAM_SEEK_END, &pos), S_OK);  // past the end: the gap reads as zeros
  // The position is 100000 + 10, so this byte lands at index 100010 and the size becomes 100011.
  ASSERT_EQ(s->Write("\x01", 1, nullptr), S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 100011u);

  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
  // The block may be larger than the stream's contents, so only a lower bound is checked; the
  // exact size comes from Stat.
  ASSERT_GE(GlobalSize(h), 100011u);
  const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
  ASSERT_TRUE(p);
  EXPECT_EQ(memcmp(p, data.data(), data.size()), 0);
  EXPECT_EQ(p[100005], 0);
  EXPECT_EQ(p[100010], 1);
  GlobalUnlock(h);

  IStream* clone = nullptr;
  ASSERT_EQ(s->Clone(&clone), S_OK);  // shares the bytes, keeps its own position
  ASSERT_EQ(clone->Seek(At(1), STREAM_SEEK_SET, nullptr), S_OK);
  BYTE b[2] = {};
  ULONG got = 0;
  EXPECT_EQ(clone->Read(b, 2, &got), S_OK);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 14);
  // A memory stream answers S_OK even when it has nothing left, whereas the file stream above
  // answers S_FALSE for a short read. Callers must look at the count.
  EXPECT_EQ(s->Read(b, 2, &got), S_OK);  // the original is at its end
  EXPECT_EQ(got, 0u);
  clone->Release();
  EXPECT_EQ(s->Release(), 0u);

  // A stream on another kind is not a memory stream.
  orv::test::TempDir dir;
  IStream* file = nullptr;
  ASSERT_EQ(Open(dir.Write("f", {1}), STGM_READ, &file), S_OK);
  EXPECT_EQ(GetHGlobalFromStream(file, &h), E_INVALIDARG);
  file->Release();
}

TEST(MemoryStream, CallersBlockIsKeptOrFreed) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
  ASSERT_TRUE(h);
  memcpy(GlobalLock(h), "xyz", 3);
  GlobalUnlock(h);
  IStream* s = nullptr;
  // FALSE leaves the block with the caller, so releasing the stream must not free it. The stream
  // takes its length from the block, hence 3 bytes for a request of 4.
  ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
  char buf[4] = {};
  ULONG got = 0;
  EXPECT_EQ(s->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "xyz");
  s->Release();
  EXPECT_EQ(GlobalSize(h), 3u);  // still ours
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, FreedAndForeignHandlesAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "a freed or foreign handle is undefined on Windows; only our layer checks its handles";
#endif
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
  ASSERT_TRUE(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);  // a freed handle is refused, not used
  // GlobalFree returns null on success and the handle itself on failure, so getting h back means
  // that the second free was refused.
  EXPECT_EQ(GlobalFree(h), h);
  IStream* s = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), E_INVALIDARG);
  int local = 0;
  EXPECT_EQ(GlobalLock(&local), nullptr);
}

TEST(GlobalMemory, FixedAndMoveableBlocks) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  EXPECT_EQ(static_cast<BYTE*>(fixed)[15], 0);
  // Without GMEM_MOVEABLE a fixed block may only grow in place; our layer never does.
  HGLOBAL inPlace = GlobalReAlloc(fixed, 32, 0);
#ifdef _WIN32
  EXPECT_TRUE(inPlace == nullptr || inPlace == fixed);
#else
  EXPECT_EQ(inPlace, nullptr);
#endif
  // A failed GlobalReAlloc leaves the old block valid, so the old handle is replaced only when a
  // new one came back.
  if (inPlace) fixed = inPlace;
  HGLOBAL moved = GlobalReAlloc(fixed, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_TRUE(moved);
  EXPECT_EQ(GlobalSize(moved), SIZE_T(1) << 20);
  EXPECT_EQ(GlobalFree(moved), nullptr);

  HGLOBAL m = GlobalAlloc(GHND, 8);
  ASSERT_TRUE(m);
  // Two locks are taken, here and below, so the first unlock still reports the block as locked and
  // the second brings the count to zero.
  void* p = GlobalLock(m);
  ASSERT_TRUE(p);
  EXPECT_NE(p, m);
  EXPECT_TRUE(GlobalLock(m));
  EXPECT_TRUE(GlobalUnlock(m));                         // still locked once
  EXPECT_FALSE(GlobalUnlock(m));                        // now unlocked
  EXPECT_EQ(GlobalReAlloc(m, 4096, GMEM_ZEROINIT), m);  // a moveable block keeps its handle
  // Growing may move the bytes, so the block is locked again instead of using p. Byte 4095 lies in
  // the added part, which GMEM_ZEROINIT must clear.
  EXPECT_EQ(static_cast<BYTE*>(GlobalLock(m))[4095], 0);
  GlobalUnlock(m);
  EXPECT_EQ(GlobalFree(m), nullptr);
}

}  // namespace
