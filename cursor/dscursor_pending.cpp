// Cursor operations whose subsystems are not built yet. Each answers ERR_NOT_IMPLEMENTED and
// changes nothing; the owning subsystem replaces its entry here with the real operation.
#include "cursor/dscursor.h"

DSStatus STDMETHODCALLTYPE DSCursor::CloneCursor(TDSCursor*) {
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
DSStatus STDMETHODCALLTYPE DSCursor::LocateWithFilter(const void*, uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
