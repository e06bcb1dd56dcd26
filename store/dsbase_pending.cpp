// Dataset operations whose subsystems are not built yet. Each answers ERR_NOT_IMPLEMENTED and
// changes nothing; the owning subsystem replaces its entry here with the real operation.
#include "store/dsbase.h"

DSStatus STDMETHODCALLTYPE DSBASE::AddAggregate(const void*, uint32_t, DSFLDDesc*, uint32_t*) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSBASE::DropAggregate(uint32_t) {
  return ERR_NOT_IMPLEMENTED;
}
DSStatus STDMETHODCALLTYPE DSBASE::GetAggregateValue(uint32_t, void*) {
  return ERR_NOT_IMPLEMENTED;
}
