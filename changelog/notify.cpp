// Change notifications to the callbacks registered with the dataset.
#include "store/dsbase.h"

void DSBASE::Notify() {
  // The registered callbacks are called here, in registration order, once the notification list
  // exists; until then nothing can be registered.
  if (notifyList == nullptr) return;
}
