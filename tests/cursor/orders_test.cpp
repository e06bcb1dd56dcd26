// Bookmarks, orders, key search and key ranges of a cursor.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "cursor/cursor_support.h"
#include "index/dsidx.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// Negated status codes, matched against the helper's Current and Step results off a record.
constexpr int32_t kBOF = -ERR_AT_BOF, kEOF = -ERR_AT_EOF;

// Records (n, s) with an index on n and one on s (case-insensitive).
class Orders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records 1 to 7 in this order; byN sorts them 10 20 30 30 30 50 70, and byS, ignoring case,
    // Apple apricot avocado banana Bandit cherry pear.
    const int32_t ns[] = {50, 10, 30, 30, 30, 70, 20};
    const char* ss[] = {"pear", "Apple", "apricot", "banana", "Bandit", "cherry", "avocado"};
    for (int i = 0; i < 7; ++i) Insert(ns[i], ss[i]);
    DSIDXDesc byN = IndexDesc("byN", {1}), byS = IndexDesc("byS", {2});
    byS.caseInsensitive[0] = 1;
    ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
    ASSERT_EQ(ds->CreateIndex(&byS), ERR_NONE);
  }
  // A zeroed 11-byte buffer and a strncpy of at most 10 characters keep the text terminated,
  // whatever the input's length.
  uint32_t Insert(int32_t n, const char* s) {
    std::vector<unsigned char> buffer = ds.Buffer();
    ds->PutField(buffer.data(), 1, &n);
    char text[11] = {};
    strncpy(text, s, 10);
    ds->PutField(buffer.data(), 2, text);
    uint32_t rec = 0;
    EXPECT_EQ(ds->InsertRecord(buffer.data(), &rec), ERR_NONE);
    return rec;
  }
  // A whole record buffer with only n set; the searches and ranges below are given their keys as
  // such buffers.
  std::vector<unsigned char> Key(int32_t n) {
    std::vector<unsigned char> key = ds.Buffer();
    ds->PutField(key.data(), 1, &n);
    return key;
  }
  std::vector<unsigned char> Key(const char* s) {
    std::vector<unsigned char> key = ds.Buffer();
    char text[11] = {};
    strncpy(text, s, 10);
    ds->PutField(key.data(), 2, text);
    return key;
  }
  // Reads the string that follows the four-byte n, or "-" when no record is current.
  std::string Text() {
    std::vector<unsigned char> record(cursor->recordSize);
    if (cursor->GetCurrentRecord(record.data()) != ERR_NONE) return "-";
    return reinterpret_cast<const char*>(record.data() + 4);
  }
  uint32_t Count() {
    uint32_t count = 0;
    cursor->GetRecordCount(&count);
    return count;
  }

  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 10)};
  Cursor cursor{ds};
};

// The bookmark is taken on 20 at sequence number 2; the two inserts sort before it and push it to
// 4, where the bookmark still finds it.
TEST_F(Orders, BookmarksSurviveInsertsAndFallToBOFWhenTheRecordGoes) {
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  ASSERT_EQ(cursor.Step(2), 20);
  unsigned char mark[20], other[20];
  ASSERT_EQ(cursor->GetCurrentBookMark(mark), ERR_NONE);
  Insert(5, "first");
  Insert(15, "second");
  cursor->MoveToEOF();
  ASSERT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);
  EXPECT_EQ(cursor.Current(), 20);
  uint32_t seq = 0;
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 4u);

  cursor->GetCurrentBookMark(other);
  int32_t order = 9;
  EXPECT_EQ(cursor->CompareBookMarks(mark, other, &order), ERR_NONE);
  EXPECT_EQ(order, -1);  // by position only
  memcpy(other, mark, 20);
  other[4] ^= 0x01;  // another state, same position
  EXPECT_EQ(cursor->CompareBookMarks(mark, other, &order), ERR_NONE);
  EXPECT_EQ(order, 0);

  // Entry 4 is the bookmarked record; once it is deleted, the bookmark is still accepted but
  // leaves the cursor at BOF.
  ASSERT_EQ(ds->DeleteRecord(cursor->index->entries.At(4)), ERR_NONE);
  EXPECT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);
  EXPECT_EQ(cursor.Current(), kBOF);
}

// Starting from a real bookmark on avocado, sequence number 3 in byS, each round overwrites one of
// its five words with a random value, half the time one below 16.
TEST_F(Orders, HostileBookmarksAreLookedUpSafely) {
  std::mt19937 random(3);
  ASSERT_EQ(cursor->UseIndexOrder("byS"), ERR_NONE);
  unsigned char good[20];
  cursor->MoveToSeqNo(3);
  cursor->GetCurrentBookMark(good);
  for (int i = 0; i < 2000; ++i) {
    unsigned char mark[20];
    memcpy(mark, good, 20);
    const int word = static_cast<int>(random() % 5);
    uint32_t value = static_cast<uint32_t>(random());
    if (random() % 2 == 0) value %= 16;  // near the real values too
    memcpy(mark + 4 * word, &value, 4);
    ASSERT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);
    // Wherever it landed, reading and moving stay within the index, and a read succeeds exactly
    // when the cursor is on a record.
    std::vector<unsigned char> record(cursor->recordSize);
    const DSStatus read = cursor->GetCurrentRecord(record.data());
    unsigned char now[20];
    cursor->GetCurrentBookMark(now);
    uint32_t state = 0;
    memcpy(&state, now + 4, 4);
    // The state is the second word, at offset 4; a read must succeed exactly when it is zero.
    ASSERT_EQ(read == ERR_NONE, state == 0) << "state word " << value << ", read " << read;
    // These results go unchecked: the moves only have to stay inside the index.
    cursor->MoveRelative(1);
    cursor->MoveRelative(-2);
  }
  // A state wider than a status: only its status bits count.
  const struct {
    uint32_t state;
    int current;
  } kWide[] = {{0x10000, 20}, {0x12201, kBOF}, {0x12202, kEOF}};
  // Only word 1 differs from the good bookmark on avocado, whose n is 20.
  for (const auto& wide : kWide) {
    unsigned char mark[20];
    memcpy(mark, good, 20);
    memcpy(mark + 4, &wide.state, 4);
    ASSERT_EQ(cursor->MoveToBookMark(mark), ERR_NONE);
    EXPECT_EQ(cursor.Current(), wide.current) << wide.state;
  }
  unsigned char beyond[20];
  memcpy(beyond, good, 20);
  const uint32_t stamp = 12345, record = 1000;  // not this index's stamp; no such record
  memcpy(beyond + 12, &stamp, 4);
  memcpy(beyond + 8, &record, 4);
  // As the model test reads them, word 3 is checked against the index's change counter and word 2
  // names the record; with a foreign stamp and no such record, the cursor falls to BOF.
  ASSERT_EQ(cursor->MoveToBookMark(beyond), ERR_NONE);
  EXPECT_EQ(cursor.Current(), kBOF);
}

// MoveToKey leaves the cursor in a gap, not on a record, so each search is checked by one step and
// a sequence number, with the 30s at 3 to 5.
TEST_F(Orders, MoveToKeyConditions) {
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);  // 10 20 30 30 30 50 70: 30 at 3..5
  std::vector<unsigned char> thirty = Key(30), forty = Key(40), hundred = Key(100);
  ASSERT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 0, 0, thirty.data()), ERR_NONE);
  EXPECT_EQ(cursor->MoveRelative(0), ERR_NO_CURRENT_RECORD);
  uint32_t seq = 0;
  cursor->MoveRelative(1);
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 3u);
  // SEARCH_GREATER leaves the gap after the last 30, so the step reaches 50 at 6, while
  // SEARCH_GREATER_EQUAL, like SEARCH_EQUAL, leaves the gap before the first.
  ASSERT_EQ(cursor->MoveToKey(SEARCH_GREATER, 0, 0, thirty.data()), ERR_NONE);
  cursor->MoveRelative(1);
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 6u);
  ASSERT_EQ(cursor->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, thirty.data()), ERR_NONE);
  cursor->MoveRelative(1);
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 3u);
  ASSERT_EQ(cursor->MoveToKey(static_cast<DSSearchCond>(7), 0, 0, thirty.data()), ERR_NONE);
  cursor->MoveRelative(1);
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 4u);  // any other condition: the gap after the first match

  // The failed search leaves the cursor where the last step put it, on sequence number 4.
  EXPECT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 0, 0, forty.data()), ERR_RECORD_NOT_FOUND);
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 4u);  // the cursor did not move
  // With no 40, the gap lies before the first greater key, 50; above 100 it lies after 70, so a
  // step reaches EOF.
  ASSERT_EQ(cursor->MoveToKey(SEARCH_GREATER_EQUAL, 0, 0, forty.data()), ERR_NONE);
  EXPECT_EQ(cursor.Step(1), 50);
  ASSERT_EQ(cursor->MoveToKey(SEARCH_GREATER, 0, 0, hundred.data()), ERR_NONE);
  EXPECT_EQ(cursor.Step(1), kEOF);

  // byN has one key field: asking for two, or for a partial length with one field, is out of
  // range.
  EXPECT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 2, 0, thirty.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 1, 2, thirty.data()), ERR_OUT_OF_RANGE);
  // A null name selects the default order, which has no key to search.
  ASSERT_EQ(cursor->UseIndexOrder(nullptr), ERR_NONE);
  EXPECT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 0, 0, thirty.data()), ERR_NOT_INDEXED);
}

TEST_F(Orders, PartialStringKeys) {
  ASSERT_EQ(cursor->UseIndexOrder("byS"), ERR_NONE);  // case-insensitive
  std::vector<unsigned char> ap = Key("AP");
  // With partial length 2 only the first two characters are compared, ignoring case, so the first
  // match is Apple and apricot follows it.
  ASSERT_EQ(cursor->GetRecordForKey(0, 2, ap.data(), nullptr), ERR_NONE);
  EXPECT_EQ(Text(), "Apple");
  EXPECT_EQ(cursor->MoveRelative(1), ERR_NONE);
  EXPECT_EQ(Text(), "apricot");

  DSIDXDesc exact = IndexDesc("exactS", {2});
  ASSERT_EQ(ds->CreateIndex(&exact), ERR_NONE);
  ASSERT_EQ(cursor->UseIndexOrder("exactS"), ERR_NONE);  // case-sensitive
  std::vector<unsigned char> ban = Key("Ban");
  ASSERT_EQ(cursor->GetRecordForKey(0, 3, ban.data(), nullptr), ERR_NONE);
  EXPECT_EQ(Text(), "Bandit");
  EXPECT_EQ(cursor->MoveRelative(1), ERR_NONE);
  EXPECT_NE(Text().substr(0, 3), "Ban");  // banana does not match case-sensitively

  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  std::vector<unsigned char> n = Key(30);
  // On byN, a partial length with a field count of 0 is refused as an invalid parameter.
  EXPECT_EQ(cursor->MoveToKey(SEARCH_EQUAL, 0, 2, n.data()), ERR_INVALID_PARAMETER);
}

TEST_F(Orders, RangesByKey) {
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  std::vector<unsigned char> thirty = Key(30), fifty = Key(50), twenty = Key(20);
  // Both bounds at 30, both inclusive, make a single-key range; count and sequence numbers then
  // run within it, so the first 30 is number 1.
  ASSERT_EQ(cursor->SetRange(0, thirty.data(), 1, thirty.data(), 1), ERR_NONE);
  EXPECT_EQ(cursor->rangeSingleKey, 1u);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(cursor.Step(1), 30);
  uint32_t seq = 0;
  cursor->GetSequenceNumber(&seq);
  EXPECT_EQ(seq, 1u);
  ASSERT_EQ(cursor->SetRange(0, thirty.data(), 0, thirty.data(), 0), ERR_NONE);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(cursor.Step(1), kEOF);

  ASSERT_EQ(cursor->SetRange(0, twenty.data(), 0, fifty.data(), 1), ERR_NONE);  // (20, 50]
  EXPECT_EQ(Count(), 4u);
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{30, 30, 30, 50}));
  // Records entering and leaving the interval show up at once.
  const uint32_t inside = Insert(40, "fig");
  Insert(60, "grape");
  EXPECT_EQ(Count(), 5u);
  ASSERT_EQ(ds->DeleteRecord(inside), ERR_NONE);
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{30, 30, 30, 50}));

  // A one-sided SetRange keeps the other bound ...
  ASSERT_EQ(cursor->SetRange(0, thirty.data(), 0, nullptr, 0), ERR_NONE);  // (30, 50]
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{50}));
  // ... but not after DropRange.
  ASSERT_EQ(cursor->DropRange(), ERR_NONE);
  // The seven first records plus 60, since 40 was deleted.
  EXPECT_EQ(Count(), 8u);
  ASSERT_EQ(cursor->SetRange(0, thirty.data(), 0, nullptr, 0), ERR_NONE);  // (30, ...)
  EXPECT_EQ(cursor.Walk(), (std::vector<int32_t>{50, 60, 70}));

  // Two key fields against byN's one are out of range, and the empty name selects the default
  // order, which has no key for a range.
  EXPECT_EQ(cursor->SetRange(2, thirty.data(), 1, nullptr, 0), ERR_OUT_OF_RANGE);
  ASSERT_EQ(cursor->UseIndexOrder(""), ERR_NONE);
  EXPECT_EQ(cursor->SetRange(0, thirty.data(), 1, nullptr, 0), ERR_NOT_INDEXED);
}

TEST_F(Orders, ChangingOrdersKeepsTheCursorOnItsRecord) {
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  std::vector<unsigned char> thirty = Key(30);
  ASSERT_EQ(cursor->SetRange(0, thirty.data(), 1, thirty.data(), 1), ERR_NONE);
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);  // the same order keeps the range
  EXPECT_EQ(Count(), 3u);
  // The second 30 of the range; its text is kept to show that the cursor stays on this very record
  // through each order change below.
  ASSERT_EQ(cursor.Step(2), 30);
  const std::string text = Text();

  ASSERT_EQ(cursor->UseIndexOrder("byS"), ERR_NONE);  // another order drops it
  EXPECT_EQ(Count(), 7u);
  EXPECT_EQ(Text(), text);
  // The cursor's temporary order on n is built here, and the next call, on s descending then n,
  // rebuilds that same index.
  ASSERT_EQ(cursor->SortOnFields(1, std::vector<uint32_t>{1}.data(), nullptr, nullptr), ERR_NONE);
  EXPECT_EQ(Text(), text);
  const int32_t down[] = {1, 0};
  ASSERT_EQ(cursor->SortOnFields(2, std::vector<uint32_t>{2, 1}.data(), down, nullptr), ERR_NONE);
  EXPECT_EQ(Text(), text);
  EXPECT_EQ(ds->indexObjectCount, 5u);  // one temporary index, reused in place
  DSIDXDesc current;
  cursor->GetIndexDescs(1, &current);
  // The temporary order reports the name s and a descending first field, yet it is not among the
  // dataset's listed indexes.
  EXPECT_STREQ(current.name, "s");
  EXPECT_EQ(current.descending[0], 1);
  DSProps props;
  ds->GetProps(&props);
  std::vector<DSIDXDesc> listed(props.indexCount);
  cursor->GetIndexDescs(0, listed.data());
  for (const DSIDXDesc& desc : listed) EXPECT_STRNE(desc.name, "s");  // not listed

  // Asking for what the order already starts with changes nothing.
  const uint32_t stamp = cursor->index->changeCounter;
  ASSERT_EQ(cursor->SortOnFields(1, std::vector<uint32_t>{2}.data(), down, nullptr), ERR_NONE);
  // An unchanged counter shows the temporary index was not rebuilt.
  EXPECT_EQ(cursor->index->changeCounter, stamp);

  // No fields, or field 3 of a two-field dataset, are refused.
  EXPECT_EQ(cursor->SortOnFields(0, nullptr, nullptr, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->SortOnFields(1, std::vector<uint32_t>{3}.data(), nullptr, nullptr),
            ERR_INVALID_PARAMETER);
  EXPECT_EQ(cursor->UseIndexOrder("missing"), ERR_NO_SUCH_INDEX);
  ASSERT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  EXPECT_EQ(ds->indexObjectCount, 4u);  // the temporary index went with the cursor's leaving
  // Through every switch, with a range and without one, the cursor has stayed on the same record.
  EXPECT_EQ(Text(), text);
}

// Each index counts its own changes, so a stamp seen in one order means nothing in another: a
// cursor that changed orders must not take a later count of the new order for one it has seen,
// however many changes pass before it is next asked.
TEST_F(Orders, AChangedOrderIsFollowedWhateverItsCounterReaches) {
  // The change order's counter runs ahead of the others: every acceptance empties it.
  for (int i = 0; i < 3; ++i) {
    Insert(60 + i, "accepted");
    ASSERT_EQ(ds->AcceptChanges(), ERR_NONE);
  }
  Insert(45, "pending");
  for (const char* from : {"", "byS", "CHANGEINDEX"}) {
    for (int changes = 1; changes <= 6; ++changes) {
      // A fresh cursor each round, starting in one of the default order, byS or the change index,
      // then switched to byN before 1 to 6 inserts.
      Cursor walker{ds};
      ASSERT_EQ(walker->UseIndexOrder(from), ERR_NONE);
      // One step gives the cursor a place in the first order before it switches.
      walker.Step(1);
      ASSERT_EQ(walker->UseIndexOrder("byN"), ERR_NONE);
      for (int i = 0; i < changes; ++i) Insert(35, "more");
      uint32_t count = 0;
      walker->GetRecordCount(&count);
      // The count in byN must match the dataset's live records.
      ASSERT_EQ(count, ds->liveRecordCount) << "from '" << from << "', " << changes << " changes";
    }
  }
}

// ExtractKey packs the key fields of ns end to end: four bytes for n, then 11 for s.
TEST_F(Orders, ExtractKeyPacksTheOrdersKeyFields) {
  DSIDXDesc ns = IndexDesc("ns", {1, 2});
  ASSERT_EQ(ds->CreateIndex(&ns), ERR_NONE);
  ASSERT_EQ(cursor->UseIndexOrder("ns"), ERR_NONE);
  // A record with n set to 7, and kiwi with its terminator copied into s at offset 4.
  std::vector<unsigned char> record = Key(7);
  memcpy(record.data() + 4, "kiwi", 5);
  unsigned char key[4 + 11 + 1];
  // Filled with 0xEE so that a write past the 15 packed bytes would show.
  memset(key, 0xEE, sizeof key);
  ASSERT_EQ(cursor->ExtractKey(record.data(), key), ERR_NONE);
  EXPECT_EQ(key[0], 7);
  EXPECT_STREQ(reinterpret_cast<char*>(key + 4), "kiwi");
  EXPECT_EQ(key[15], 0xEE);  // 15 bytes: 4 + 11
  // A null key buffer is accepted.
  EXPECT_EQ(cursor->ExtractKey(record.data(), nullptr), ERR_NONE);
}

}  // namespace
