/*
 * Creates a virtualizer through the installed header, sets one format and releases it, returning 1
 * on failure.
 */
#include <earstage/virtualizer.h>
#include <stdio.h>

int main(void) {
  IVirtualizer* v = CreateVirtualizer();
  if (v == NULL || VirtualizerCheckFormat(48000, 2, 1) != 1 ||
      !v->table->SetFormat(v, 48000, 2, 1)) {
    return 1;
  }
  v->table->Release(v);
  printf("consumer: the installed library works\n");
  return 0;
}
