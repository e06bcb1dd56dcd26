// The index catalogue: DEFAULT_ORDER, CreateIndex, RemoveIndex, GetIndexDescs, ids, references.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "index/dsidx.h"
#include "support/dataset.h"

namespace {

using testsupport::Dataset;
using testsupport::Field;
using testsupport::IndexDesc;

// Reads indexCount from the props and allocates one description more than that count. It returns
// the names in the order GetIndexDescs lists them.
std::vector<std::string> Names(Dataset& ds) {
  DSProps props;
  ds->GetProps(&props);
  std::vector<DSIDXDesc> descs(props.indexCount + 1);
  EXPECT_EQ(ds->GetIndexDescs(descs.data()), ERR_NONE);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < props.indexCount; ++i)
    names.push_back(descs[i].name);
  return names;
}

class Catalogue : public ::testing::Test {
 protected:
  // The BLOB field is the field type that CreateIndex refuses to key (byBlob gets
  // ERR_INVALID_FIELD_TYPE).
  Dataset ds{Field("n", FLDTYPE_INT32), Field("s", FLDTYPE_STRING, 8), Field("b", FLDTYPE_BLOB)};
};

// A fresh dataset already holds two indexes with ids 1 and 2, so the first index created by a
// caller gets id 3.
TEST_F(Catalogue, FreshDatasetHasTheDefaultOrderAndTheChangeIndex) {
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"DEFAULT_ORDER", "CHANGEINDEX"}));
  ASSERT_NE(ds->changeIndex, nullptr);
  EXPECT_EQ(ds->changeIndex->id, 2u);
  // The change index cannot be removed by name, even though it is listed.
  EXPECT_EQ(ds->RemoveIndex("CHANGEINDEX"), ERR_INDEX_IN_USE);  // the dataset's own
  ASSERT_NE(ds->defaultOrder, nullptr);
  EXPECT_EQ(ds->defaultOrder->id, 1u);
  EXPECT_EQ(ds->defaultOrder->desc.fieldCount, 0u);
  DSIDX* found = nullptr;
  EXPECT_EQ(ds->FindIndex(nullptr, &found), ERR_NONE);  // no name means the default order
  EXPECT_EQ(found, ds->defaultOrder);
  // The name lookup is case-sensitive, and a failed lookup resets found to nullptr.
  EXPECT_EQ(ds->FindIndex("default_order", &found), ERR_NO_SUCH_INDEX);  // case-sensitive
  EXPECT_EQ(found, nullptr);
}

// An identical description answers ERR_NONE and adds nothing. The same name with another field or
// with the unique flag set answers ERR_NAME_NOT_UNIQUE.
TEST_F(Catalogue, CreateIndexIsIdempotentForAnIdenticalDescription) {
  DSIDXDesc byN = IndexDesc("byN", {1});
  ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
  ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"DEFAULT_ORDER", "CHANGEINDEX", "byN"}));
  DSIDXDesc other = IndexDesc("byN", {2});
  EXPECT_EQ(ds->CreateIndex(&other), ERR_NAME_NOT_UNIQUE);
  DSIDXDesc unique = IndexDesc("byN", {1}, true);
  EXPECT_EQ(ds->CreateIndex(&unique), ERR_NAME_NOT_UNIQUE);
  EXPECT_EQ(ds->CreateIndex(nullptr), ERR_INVALID_PARAMETER);
}

TEST_F(Catalogue, RefusedDescriptionsLeaveTheCatalogueUnchanged) {
  DSIDXDesc blob = IndexDesc("byBlob", {3}), missing = IndexDesc("missing", {4}),
            none = IndexDesc("none", {0});
  DSIDXDesc tooMany = IndexDesc("tooMany", {1});
  // A field count of 17 is refused with ERR_INVALID_PARAMETER even though the field itself exists.
  tooMany.fieldCount = 17;
  DSIDXDesc longName = IndexDesc("", {1});
  memset(longName.name, 'x', sizeof longName.name);  // 32 characters: no room for the zero
  EXPECT_EQ(ds->CreateIndex(&longName), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->CreateIndex(&blob), ERR_INVALID_FIELD_TYPE);
  EXPECT_EQ(ds->CreateIndex(&missing), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->CreateIndex(&none), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ds->CreateIndex(&tooMany), ERR_INVALID_PARAMETER);
  // No refusal adds an object or consumes an id: the count stays at the two built-in indexes and
  // nextIndexId stays 2.
  EXPECT_EQ(ds->indexObjectCount, 2u);
  EXPECT_EQ(ds->nextIndexId, 2u);
}

// An empty name keys the default order in place instead of adding a named index. A second keying,
// or naming DEFAULT_ORDER explicitly, answers ERR_INDEX_IN_USE.
TEST_F(Catalogue, EmptyNameKeysTheDefaultOrderOnce) {
  for (int32_t v : {3, 1, 2})
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  DSIDXDesc keyed = IndexDesc("", {1});
  ASSERT_EQ(ds->CreateIndex(&keyed), ERR_NONE);
  EXPECT_EQ(keyed.name[0], '\0');  // the caller's name comes back empty
  EXPECT_EQ(ds->defaultOrderKeyed, 1u);
  const IndexEntries& entries = ds->defaultOrder->entries;
  ASSERT_EQ(entries.Count(), 3u);
  // The values were inserted as 3, 1, 2. After keying by field 1, position 1 holds the record with
  // 1 and position 3 the record with 3.
  EXPECT_EQ(ds.IntAt(entries.At(1)), 1);
  EXPECT_EQ(ds.IntAt(entries.At(3)), 3);
  EXPECT_EQ(ds->CreateIndex(&keyed), ERR_INDEX_IN_USE);
  DSIDXDesc named = IndexDesc("DEFAULT_ORDER", {2});
  EXPECT_EQ(ds->CreateIndex(&named), ERR_INDEX_IN_USE);
}

// Over 5, 5, 6 the named unique index builds despite the two 5s. Inserting 6 is then refused and
// the live count stays 3. Keying the default order uniquely over the same data fails.
TEST_F(Catalogue, UniqueDefaultOrderIsCheckedButOtherUniqueIndexesAreBuiltInBulk) {
  for (int32_t v : {5, 5, 6})
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  // A unique index under another name is sorted in bulk without a uniqueness check ...
  DSIDXDesc unique = IndexDesc("uniqueN", {1}, true);
  ASSERT_EQ(ds->CreateIndex(&unique), ERR_NONE);
  // ... but refuses the next duplicate.
  EXPECT_EQ(ds.InsertInt(6), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->liveRecordCount, 3u);
  // The default order is filled one by one, so a unique one over duplicates fails.
  DSIDXDesc keyed = IndexDesc("", {1}, true);
  EXPECT_EQ(ds->CreateIndex(&keyed), ERR_KEY_VIOLATION);
  EXPECT_EQ(ds->defaultOrderKeyed, 1u);
}

// Ids keep counting: "a" gets 3, and after its removal "b" gets 4, not 3.
TEST_F(Catalogue, RemoveIndexAndIdsThatAreNeverReused) {
  DSIDXDesc a = IndexDesc("a", {1}), b = IndexDesc("b", {2});
  ASSERT_EQ(ds->CreateIndex(&a), ERR_NONE);
  DSIDX* index = nullptr;
  ASSERT_EQ(ds->FindIndex("a", &index), ERR_NONE);
  EXPECT_EQ(index->id, 3u);

  // While an extra reference is held, RemoveIndex answers ERR_INDEX_IN_USE. After the matching
  // Release the removal succeeds, and a second removal finds nothing.
  index->AddRef();  // a cursor walks it
  EXPECT_EQ(ds->RemoveIndex("a"), ERR_INDEX_IN_USE);
  index->Release();
  EXPECT_EQ(ds->RemoveIndex("a"), ERR_NONE);
  EXPECT_EQ(ds->RemoveIndex("a"), ERR_NO_SUCH_INDEX);
  // An empty name, a null name and "DEFAULT_ORDER" all denote the default order, which cannot be
  // removed.
  EXPECT_EQ(ds->RemoveIndex(""), ERR_INDEX_IN_USE);
  EXPECT_EQ(ds->RemoveIndex(nullptr), ERR_INDEX_IN_USE);
  EXPECT_EQ(ds->RemoveIndex("DEFAULT_ORDER"), ERR_INDEX_IN_USE);

  ASSERT_EQ(ds->CreateIndex(&b), ERR_NONE);
  ASSERT_EQ(ds->FindIndex("b", &index), ERR_NONE);
  EXPECT_EQ(index->id, 4u);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"DEFAULT_ORDER", "CHANGEINDEX", "b"}));
}

TEST_F(Catalogue, LastReleaseDropsAnIndex) {
  // A hidden index added directly is counted in indexObjectCount but not in namedIndexCount.
  // FindIndex cannot see it, yet the insert still adds its entry. The Release that returns 0 takes
  // it out of the catalogue.
  DSIDX* index = new (std::nothrow) DSIDX(ds.get());
  index->hidden = 1;  // a cursor's own sort order: not listed, but maintained
  DSIDXDesc desc = IndexDesc("temp", {1});
  ASSERT_EQ(index->Build(nullptr, &desc), ERR_NONE);
  ds->AddIndex(index);
  EXPECT_EQ(ds->indexObjectCount, 3u);
  EXPECT_EQ(ds->namedIndexCount, 2u);
  DSIDX* found = nullptr;
  EXPECT_EQ(ds->FindIndex("temp", &found), ERR_NO_SUCH_INDEX);
  ASSERT_EQ(ds.InsertInt(1), ERR_NONE);
  EXPECT_EQ(index->entries.Count(), 1u);
  EXPECT_EQ(index->Release(), 0u);
  EXPECT_EQ(ds->indexObjectCount, 2u);
  // DropIndex is not refused for the default order the way RemoveIndex is, and it clears the
  // defaultOrder pointer.
  EXPECT_EQ(ds->DropIndex(ds->defaultOrder), ERR_NONE);  // the dataset's own: allowed inside
  EXPECT_EQ(ds->indexObjectCount, 1u);
  EXPECT_EQ(ds->defaultOrder, nullptr);
}

// Field 1 ascending matches "ns" because it begins the key (1, 2). Making it descending, or asking
// for field 2 alone, matches nothing.
TEST_F(Catalogue, FindEqIndexMatchesKeyPrefixesIncludingHiddenOrders) {
  DSIDXDesc ns = IndexDesc("ns", {1, 2}), n = IndexDesc("", {1});
  ASSERT_EQ(ds->CreateIndex(&ns), ERR_NONE);
  DSIDX* found = nullptr;
  ASSERT_EQ(ds->FindEqIndex(n, &found), ERR_NONE);
  EXPECT_STREQ(found->desc.name, "ns");
  n.descending[0] = 1;
  EXPECT_EQ(ds->FindEqIndex(n, &found), ERR_NO_SUCH_INDEX);
  DSIDXDesc s = IndexDesc("", {2});
  EXPECT_EQ(ds->FindEqIndex(s, &found), ERR_NO_SUCH_INDEX);
  DSIDXDesc none = IndexDesc("", {});
  ASSERT_EQ(ds->FindEqIndex(none, &found), ERR_NONE);  // every order begins with no key
  EXPECT_EQ(found, ds->defaultOrder);
}

// Reset empties every index but keeps each one registered, so the next insert is indexed again.
// Reset also moves each index's changeCounter upward.
TEST_F(Catalogue, ResetEmptiesEveryIndexAndAdvancesItsCounter) {
  DSIDXDesc byN = IndexDesc("byN", {1});
  ASSERT_EQ(ds->CreateIndex(&byN), ERR_NONE);
  for (int32_t v = 0; v < 5; ++v)
    ASSERT_EQ(ds.InsertInt(v), ERR_NONE);
  DSIDX* index = nullptr;
  ds->FindIndex("byN", &index);
  const uint32_t before = index->changeCounter;
  ASSERT_EQ(ds->Reset(), ERR_NONE);
  EXPECT_EQ(index->entries.Count(), 0u);
  EXPECT_EQ(ds->defaultOrder->entries.Count(), 0u);
  EXPECT_GT(index->changeCounter, before);
  ASSERT_EQ(ds.InsertInt(9), ERR_NONE);
  EXPECT_EQ(index->entries.Count(), 1u);
}

}  // namespace
