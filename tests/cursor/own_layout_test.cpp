// A cursor keeps the record layout it was bound with: fields added to the dataset later are not
// its fields, and every buffer it takes or gives (keys, ranges, records) is laid out as before,
// however the dataset lays out its own records now.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cursor/cursor_support.h"
#include "packet/format.h"
#include "tabcore/expression.h"

namespace {

using testsupport::Cursor;
using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

constexpr uint32_t kBlockType = PKTCLASS_BYTES << 16 | 4 | TYPEWORD_VARIABLE;
constexpr uint32_t kWideLength = 201;

// Records (n, s): (blank, none), (10, ten), (20, twenty), (20, twin), (30, thirty), an order on
// n and one on s; a cursor bound to it on the order on n, and then a string field "wide" of
// width 200 added, which moves the dataset's blank indicators 201 bytes further on.
struct Older {
  Older() {
    Insert(nullptr, "none");
    for (auto [n, s] : {std::pair{10, "ten"}, {20, "twenty"}, {20, "twin"}, {30, "thirty"}}) {
      int32_t value = n;
      Insert(&value, s);
    }
    DSIDXDesc byN = IndexDesc("byN", {1}), byS = IndexDesc("byS", {2});
    EXPECT_EQ(ds->CreateIndex(&byN), ERR_NONE);
    EXPECT_EQ(ds->CreateIndex(&byS), ERR_NONE);
    EXPECT_EQ(cursor->UseIndexOrder("byN"), ERR_NONE);
  }
  void Insert(const int32_t* n, const char* s) {
    std::vector<unsigned char> record = ds.Buffer();
    ds->PutField(record.data(), 1, n);
    char text[11] = {};
    strncpy(text, s, 10);
    ds->PutField(record.data(), 2, text);
    for (uint32_t f = 3; f <= ds->fieldCount; ++f)
      ds->PutField(record.data(), f, nullptr);
    EXPECT_EQ(ds->InsertRecord(record.data(), nullptr), ERR_NONE);
  }
  void AddWide() {
    DSFLDDesc wide = Field("wide", FLDTYPE_STRING, 200);
    ASSERT_EQ(ds->AddField(&wide), ERR_NONE);
    ASSERT_EQ(cursor->fieldCount, 2u);
  }
  // A key in the layout of cursor c: every field blank but the given ones.
  static std::vector<unsigned char> Key(const Cursor& c, const int32_t* n,
                                        const char* s = nullptr) {
    std::vector<unsigned char> key(c->recordSize);
    for (uint32_t f = 1; f <= c->fieldCount; ++f)
      c->PutField(key.data(), f, nullptr);
    c->PutField(key.data(), 1, n);
    c->PutField(key.data(), 2, s);
    return key;
  }
  std::vector<unsigned char> Key(int32_t n) { return Key(cursor, &n); }
  // The s of the record the cursor is on, or "-".
  std::string Current() {
    std::vector<unsigned char> record(cursor->recordSize);
    if (cursor->GetCurrentRecord(record.data()) != ERR_NONE) return "-";
    return reinterpret_cast<const char*>(record.data() + 4);
  }
  // The s of every record from BOF to EOF.
  std::string Walk(Cursor& c) {
    std::string seen;
    c->MoveToBOF();
    std::vector<unsigned char> record(c->recordSize);
    while (c->MoveRelative(1) == ERR_NONE && c->GetCurrentRecord(record.data()) == ERR_NONE)
      seen += std::string(seen.empty() ? "" : " ") + reinterpret_cast<const char*>(&record[4]);
    return seen;
  }
  // An order on (n, wide), wide set on the record "twin", and the cursor on that order.
  void OrderOverWide() {
    DSIDXDesc byNW = IndexDesc("byNW", {1, 3});
    ASSERT_EQ(ds->CreateIndex(&byNW), ERR_NONE);
    std::vector<unsigned char> record = ds.Buffer();
    ASSERT_EQ(ds->GetRecord(4, record.data()), ERR_NONE);
    char w[kWideLength] = "w";
    ds->PutField(record.data(), 3, w);
    ASSERT_EQ(ds->ModifyRecord(4, record.data(), nullptr), ERR_NONE);
    ASSERT_EQ(cursor->UseIndexOrder("byNW"), ERR_NONE);
  }

  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 10)};
  Cursor cursor{ds};
};

// Each case would read or write past a buffer of the cursor's size if the dataset's layout were
// taken for the cursor's: each answers as if no field had been added, and the ones on an order
// over the added field find its value blank in the cursor's keys.
TEST(OwnLayout, KeysRangesAndRecordsOfACursorBoundBeforeAFieldWasAdded) {
  struct Case {
    const char* name;
    std::function<void(Older&)> before;  // run before the field is added, when given
    std::function<void(Older&)> after;
  };
  const Case cases[] = {
      {"SetRange", nullptr,
       [](Older& o) {
         ASSERT_EQ(o.cursor->SetRange(1, o.Key(20).data(), 1, o.Key(30).data(), 1), ERR_NONE);
         EXPECT_EQ(o.Walk(o.cursor), "twenty twin thirty");
       }},
      {"SetRange with identical bounds over a repeated key", nullptr,
       [](Older& o) {
         ASSERT_EQ(o.cursor->SetRange(1, o.Key(20).data(), 1, o.Key(20).data(), 1), ERR_NONE);
         EXPECT_EQ(o.Walk(o.cursor), "twenty twin");
       }},
      {"SetRange from a blank key, exclusive", nullptr,
       [](Older& o) {
         const std::vector<unsigned char> blank = Older::Key(o.cursor, nullptr);
         ASSERT_EQ(o.cursor->SetRange(1, blank.data(), 0, o.Key(20).data(), 1), ERR_NONE);
         EXPECT_EQ(o.Walk(o.cursor), "ten twenty twin");
       }},
      {"a range set before, recomputed after a record came",
       [](Older& o) {
         ASSERT_EQ(o.cursor->SetRange(1, o.Key(10).data(), 0, o.Key(30).data(), 0), ERR_NONE);
       },
       [](Older& o) {
         const int32_t n = 25;
         o.Insert(&n, "twentyfive");
         EXPECT_EQ(o.Walk(o.cursor), "twenty twin twentyfive");
       }},
      {"MoveToKey", nullptr,
       [](Older& o) {
         ASSERT_EQ(o.cursor->MoveToKey(SEARCH_GREATER, 0, 0, o.Key(20).data()), ERR_NONE);
         ASSERT_EQ(o.cursor->MoveRelative(1), ERR_NONE);
         EXPECT_EQ(o.Current(), "thirty");
         EXPECT_EQ(o.cursor->MoveToKey(SEARCH_EQUAL, 0, 0, o.Key(25).data()), ERR_RECORD_NOT_FOUND);
       }},
      {"GetRecordForKey", nullptr,
       [](Older& o) {
         std::vector<unsigned char> record(o.cursor->recordSize, 0xEE);
         ASSERT_EQ(o.cursor->GetRecordForKey(0, 0, o.Key(30).data(), record.data()), ERR_NONE);
         int32_t n = 0;
         memcpy(&n, record.data(), 4);
         EXPECT_EQ(n, 30);
         EXPECT_STREQ(reinterpret_cast<const char*>(&record[4]), "thirty");
         EXPECT_EQ(record[15], 0);
         EXPECT_EQ(record[16], 0);
       }},
      {"GetRecordForKey with a partial key", nullptr,
       [](Older& o) {
         ASSERT_EQ(o.cursor->UseIndexOrder("byS"), ERR_NONE);
         const std::vector<unsigned char> key = Older::Key(o.cursor, nullptr, "tw");
         ASSERT_EQ(o.cursor->GetRecordForKey(0, 2, key.data(), nullptr), ERR_NONE);
         EXPECT_EQ(o.Current(), "twenty");
       }},
      {"GetRecordForKey on an order over the added field, which the key leaves blank", nullptr,
       [](Older& o) {
         o.OrderOverWide();
         ASSERT_EQ(o.cursor->GetRecordForKey(2, 0, o.Key(20).data(), nullptr), ERR_NONE);
         EXPECT_EQ(o.Current(), "twenty");
         ASSERT_EQ(o.cursor->MoveRelative(1), ERR_NONE);
         EXPECT_EQ(o.Current(), "twin");
       }},
      {"ExtractKey on an order over the added field", nullptr,
       [](Older& o) {
         o.OrderOverWide();
         const std::vector<unsigned char> record = o.Key(20);
         std::vector<unsigned char> packed(4 + kWideLength, 0xEE);
         ASSERT_EQ(o.cursor->ExtractKey(record.data(), packed.data()), ERR_NONE);
         int32_t n = 0;
         memcpy(&n, packed.data(), 4);
         EXPECT_EQ(n, 20);
         EXPECT_EQ(std::vector<unsigned char>(packed.begin() + 4, packed.end()),
                   std::vector<unsigned char>(kWideLength, 0));
       }},
      {"InitRecord with defaults, one of them for the added field", nullptr,
       [](Older& o) {
         tabcore::ExprBuilder seven, w;
         std::vector<uint8_t> n, wide;
         std::string error;
         ASSERT_TRUE(seven.Finish(seven.Binary(EXPR_OP_ASSIGN, seven.Int32(7), seven.Field("n")),
                                  &n, &error));
         ASSERT_TRUE(
             w.Finish(w.Binary(EXPR_OP_ASSIGN, w.String("w"), w.Field("wide")), &wide, &error));
         for (const auto& [field, block] : {std::pair{1u, n}, std::pair{3u, wide}}) {
           const std::vector<uint8_t> envelope =
               tabcore::ExprBuilder::Envelope("", field, false, block);
           ASSERT_EQ(o.ds->AddOptParameter(0, "KVQDEFAULT_X", kBlockType,
                                           static_cast<uint32_t>(envelope.size()), envelope.data()),
                     ERR_NONE);
         }
         std::vector<unsigned char> record(o.cursor->recordSize, 0xEE);
         ASSERT_EQ(o.cursor->InitRecord(record.data()), ERR_NONE);
         int32_t got = 0;
         int blank = 0;
         o.cursor->GetField(record.data(), 1, &got, &blank);
         EXPECT_EQ(got, 7);
         EXPECT_EQ(blank, 0);
         o.cursor->GetField(record.data(), 2, nullptr, &blank);
         EXPECT_EQ(blank, 1);
       }},
      {"CloneCursor from a cursor bound after the field was added", nullptr,
       [](Older& o) {
         Cursor wider(o.ds);
         ASSERT_EQ(wider->UseIndexOrder("byN"), ERR_NONE);
         const int32_t low = 20, high = 30;
         ASSERT_EQ(wider->SetRange(1, Older::Key(wider, &low).data(), 1,
                                   Older::Key(wider, &high).data(), 0),
                   ERR_NONE);
         ASSERT_EQ(o.cursor->CloneCursor(wider.get()), ERR_NONE);
         EXPECT_EQ(o.Walk(o.cursor), "twenty twin");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Older o;
    if (c.before) c.before(o);
    o.AddWide();
    c.after(o);
  }
}

}  // namespace
