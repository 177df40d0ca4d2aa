/* The host's header on its own, as the first and only include of a C file: it must bring
 * everything it needs. */
#include "earstage/virtualizer.h"

int32_t HeaderAloneFormatIsSupported(IVirtualizer* v) {
  return v->table->SetFormat(v, 48000, 2, 1);
}
