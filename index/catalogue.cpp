// The index catalogue of a dataset: CreateIndex, RemoveIndex, GetIndexDescs, and the internal
// AddIndex, DropIndex, FindIndex and FindEqIndex.
#include <string.h>

#include "index/dsidx.h"
#include "platform/strings.h"
#include "store/dsbase.h"

namespace {

const char kDefaultOrderName[] = "DEFAULT_ORDER";
const char kChangeIndexName[] = "CHANGEINDEX";

// Key fields, descending and case flags agree over the first n key fields.
bool SameKeyFields(const DSIDXDesc& a, const DSIDXDesc& b, uint32_t n) {
  // Flags are compared as truths, not values: descending 1 and descending 2 count as the same.
  for (uint32_t i = 0; i < n; ++i) {
    if (a.fields[i] != b.fields[i]) return false;
    if ((a.descending[i] != 0) != (b.descending[i] != 0)) return false;
    if ((a.caseInsensitive[i] != 0) != (b.caseInsensitive[i] != 0)) return false;
  }
  return true;
}

}  // namespace

// The name is ignored; a count above DS_MAX_KEY_FIELDS never matches, so SameKeyFields never reads
// past the arrays.
bool DescsEqual(const DSIDXDesc& a, const DSIDXDesc& b) {
  return a.fieldCount == b.fieldCount && (a.unique != 0) == (b.unique != 0) &&
         a.fieldCount <= DS_MAX_KEY_FIELDS && SameKeyFields(a, b, a.fieldCount);
}

// True when a's key fields lead b's; uniqueness is not compared, and an a with no key fields
// matches every b.
bool DescsEqualPrefix(const DSIDXDesc& a, const DSIDXDesc& b) {
  return a.fieldCount <= DS_MAX_KEY_FIELDS && a.fieldCount <= b.fieldCount &&
         SameKeyFields(a, b, a.fieldCount);
}

// Appends at the tail, so the list keeps creation order and GetIndexDescs reports indexes in that
// order; ids only grow, so the first index added gets 1.
DSStatus DSBASE::AddIndex(DSIDX* index) {
  platform::LockGuard guard(lock_);
  index->id = ++nextIndexId;
  index->next = nullptr;
  DSIDX** tail = &indexList;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  *tail = index;
  ++indexObjectCount;
  // Only listed indexes count toward namedIndexCount, which bounds what GetIndexDescs writes.
  if (index->Listed()) ++namedIndexCount;
  return ERR_NONE;
}

DSStatus DSBASE::DropIndex(DSIDX* index) {
  platform::LockGuard guard(lock_);
  // A shared index only loses one reference and stays in the list.
  if (index->refCount > 1) {
    --index->refCount;
    return ERR_NONE;
  }
  DSIDX** link = &indexList;
  while (*link != nullptr && *link != index)
    link = &(*link)->next;
  // An index not in the list is neither unlinked nor deleted.
  if (*link == nullptr) return ERR_OBJECT_NOT_FOUND;
  *link = index->next;
  --indexObjectCount;
  if (index->Listed()) --namedIndexCount;
  // The dataset's own pointers are cleared so they never refer to the deleted index.
  if (defaultOrder == index) defaultOrder = nullptr;
  if (changeIndex == index) changeIndex = nullptr;
  delete index;
  return ERR_NONE;
}

void DSBASE::RestorePlaces() {
  for (DSIDX* index = indexList; index != nullptr; index = index->next)
    index->RestorePlaces();
}

DSStatus DSBASE::FindIndex(const char* indexName, DSIDX** out) {
  platform::LockGuard guard(lock_);
  // A null or empty name finds DEFAULT_ORDER; the first listed index whose name the locale's
  // comparison calls equal wins.
  if (indexName == nullptr || indexName[0] == '\0') indexName = kDefaultOrderName;
  const int length = static_cast<int>(strnlen(indexName, DS_NAME_LENGTH));
  for (DSIDX* index = indexList; index != nullptr; index = index->next) {
    if (!index->Listed()) continue;
    const int own = static_cast<int>(strnlen(index->desc.name, DS_NAME_LENGTH));
    if (CompareStringA(locale, 0, index->desc.name, own, indexName, length) == CSTR_EQUAL) {
      *out = index;
      return ERR_NONE;
    }
  }
  *out = nullptr;
  return ERR_NO_SUCH_INDEX;
}

DSStatus DSBASE::FindEqIndex(const DSIDXDesc& wanted, DSIDX** out) {
  for (DSIDX* index = indexList; index != nullptr; index = index->next) {
    // Unlike FindIndex, unlisted indexes also qualify, and the first order index whose keys begin
    // with wanted's is taken.
    if (index->kind == IDXKIND_ORDER && DescsEqualPrefix(wanted, index->desc)) {
      *out = index;
      return ERR_NONE;
    }
  }
  *out = nullptr;
  return ERR_NO_SUCH_INDEX;
}

DSStatus STDMETHODCALLTYPE DSBASE::CreateIndex(DSIDXDesc* indexDesc) {
  if (indexDesc == nullptr) return ERR_INVALID_PARAMETER;
  // A name fills at most 31 characters of its array, with its terminating zero.
  if (strnlen(indexDesc->name, sizeof indexDesc->name) == sizeof indexDesc->name)
    return ERR_INVALID_PARAMETER;
  platform::LockGuard guard(lock_);
  // An empty name stands for the default order; the caller's name is empty again afterwards.
  const bool unnamed = indexDesc->name[0] == '\0';
  if (unnamed) memcpy(indexDesc->name, kDefaultOrderName, sizeof kDefaultOrderName);
  DSIDXDesc wanted = *indexDesc;
  if (unnamed) indexDesc->name[0] = '\0';

  DSIDX* found = nullptr;
  FindIndex(wanted.name, &found);
  // Naming an existing index with an equal description succeeds without change; any other
  // description is a name clash.
  if (found != nullptr && found != defaultOrder)
    return DescsEqual(found->desc, wanted) ? ERR_NONE : ERR_NAME_NOT_UNIQUE;
  if (found != nullptr) {
    // The default order may be given key fields once.
    if (found->desc.fieldCount > 0 || defaultOrderKeyed != 0) return ERR_INDEX_IN_USE;
    defaultOrderKeyed = 1;
    return found->Build(nullptr, &wanted);
  }
  DSIDX* index = new (std::nothrow) DSIDX(this);
  if (index == nullptr) return ERR_NO_MEMORY;
  // The index is built before it is added, so a failed build never enters the list.
  DSStatus status = index->Build(nullptr, &wanted);
  if (status != ERR_NONE) {
    delete index;
    return status;
  }
  return AddIndex(index);
}

DSStatus STDMETHODCALLTYPE DSBASE::RemoveIndex(const char* indexName) {
  // Unlike FindIndex, an empty name is refused rather than read as the default order.
  if (indexName == nullptr || indexName[0] == '\0') return ERR_INDEX_IN_USE;
  platform::LockGuard guard(lock_);
  DSIDX* index = nullptr;
  DSStatus status = FindIndex(indexName, &index);
  if (status != ERR_NONE) return status;
  // The default order and the change index belong to the dataset; an index a cursor walks is
  // in use.
  if (index == defaultOrder || index == changeIndex || index->refCount > 1 ||
      strncmp(index->desc.name, kChangeIndexName, DS_NAME_LENGTH) == 0)
    return ERR_INDEX_IN_USE;
  return DropIndex(index);
}

DSStatus STDMETHODCALLTYPE DSBASE::GetIndexDescs(DSIDXDesc* indexDescs) {
  platform::LockGuard guard(lock_);
  if (indexDescs == nullptr) return ERR_NONE;
  uint32_t n = 0;
  // Stops after namedIndexCount entries, so the caller's array must hold that many descriptions; a
  // null array gets nothing and still succeeds.
  for (DSIDX* index = indexList; index != nullptr && n < namedIndexCount; index = index->next)
    if (index->Listed()) indexDescs[n++] = index->desc;
  return ERR_NONE;
}
