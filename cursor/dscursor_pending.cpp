// Cursor operations whose subsystems are not built yet. Each answers ERR_NOT_IMPLEMENTED and
// changes nothing; the owning subsystem replaces its entry here with the real operation.
#include "cursor/dscursor.h"

DSStatus STDMETHODCALLTYPE DSCursor::InitCursor(TDSBASE*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::CloneCursor(TDSCursor*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetCursorProps(DSProps*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetIndexDescs(int, DSIDXDesc*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetFieldDescs(DSFLDDesc*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetCurrentRecord(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetRecordBlock(uint32_t*, unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetCurrentBookMark(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetSequenceNumber(uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetRecordAttribute(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetRecordCount(uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveToBOF() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveToEOF() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveRelative(int32_t) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveToSeqNo(uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveToBookMark(const unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::MoveToKey(DSSearchCond, uint32_t, uint32_t,
                                               const unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::CompareBookMarks(const unsigned char*, const unsigned char*,
                                                      int32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::ExtractKey(const unsigned char*, unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetRecordForKey(uint32_t, uint32_t, const unsigned char*,
                                                     unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetField(const unsigned char*, uint32_t, void*, int*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::PutField(unsigned char*, uint32_t, const void*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetBlobLen(const unsigned char*, uint32_t, uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetBlob(const unsigned char*, uint32_t, uint32_t, void*,
                                             uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::PutBlob(unsigned char*, uint32_t, uint32_t, const void*,
                                             uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::InitRecord(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::DeleteRecord() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::ModifyRecord(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::InsertRecord(unsigned char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::UndoLastChange(int) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::AddFilter(const void*, uint32_t, uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::DropFilter(uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::SetRange(uint32_t, const unsigned char*, int,
                                              const unsigned char*, int) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::DropRange() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::SortOnFields(uint32_t, const uint32_t*, const int32_t*,
                                                  const int32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::UseIndexOrder(const char*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::SetNotifyCallBack(uintptr_t, DSNotifyCallBack) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::AddFilterCallBack(uintptr_t, DSFilterCallBack, uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::VerifyField(uint32_t, const void*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::GetPropA(CURProp, uintptr_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::RevertRecord() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::LocateWithFilter(const void*, uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
