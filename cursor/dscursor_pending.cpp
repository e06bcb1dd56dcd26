// Cursor operations whose subsystems are not built yet. Each answers ERR_NOT_IMPLEMENTED and
// changes nothing; the owning subsystem replaces its entry here with the real operation.
#include "cursor/dscursor.h"

DSStatus STDMETHODCALLTYPE DSCursor::CloneCursor(TDSCursor*) {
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
DSStatus STDMETHODCALLTYPE DSCursor::SetNotifyCallBack(uintptr_t, DSNotifyCallBack) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::AddFilterCallBack(uintptr_t, DSFilterCallBack, uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::VerifyField(uint32_t, const void*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::RevertRecord() {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSCursor::LocateWithFilter(const void*, uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
