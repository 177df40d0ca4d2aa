// The four exported functions, with C linkage and undecorated names.
#include "earstage/virtualizer.h"
#include "module_entry.h"
#include "virtualizer.h"

extern "C" {

EARSTAGE_EXPORT IVirtualizer* EARSTAGE_CALL CreateVirtualizer(void) noexcept {
  earstage::NoteThreadEntry();
  // Ownership passes to the caller as a raw pointer; the object lives until its Release method
  // deletes it.
  return earstage::MakeOwned<earstage::Virtualizer>().release();
}

EARSTAGE_EXPORT int32_t EARSTAGE_CALL GetProcessReferenceCount(void) noexcept {
  earstage::NoteThreadEntry();
  return earstage::ProcessReferenceCount();
}

EARSTAGE_EXPORT int32_t EARSTAGE_CALL GetThreadReferenceCount(void) noexcept {
  earstage::NoteThreadEntry();
  // Where the loader sends no thread notifications, the call above may just have attached this
  // thread, so the result already includes it.
  return earstage::ThreadReferenceCount();
}

EARSTAGE_EXPORT int32_t EARSTAGE_CALL VirtualizerCheckFormat(int32_t sampleRate, int32_t channels,
                                                             int32_t mode) noexcept {
  earstage::NoteThreadEntry();
  // Static check, so a format can be tested before creating an object; C callers get exactly 1 or
  // 0.
  return earstage::Virtualizer::IsSupportedFormat(sampleRate, channels, mode) ? 1 : 0;
}

}  // extern "C"
