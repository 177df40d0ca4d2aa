// The loader layer on Windows: the loader calls DllMain with its process and thread attach and
// detach notifications, after the C runtime's own start-up for an attach and before its shut-down
// for a detach. Every notification goes to the shared module entry; the module always loads.
#include <windows.h>

#include "module_entry.h"

namespace earstage {

static_assert(DLL_PROCESS_DETACH == kProcessDetach && DLL_PROCESS_ATTACH == kProcessAttach &&
                  DLL_THREAD_ATTACH == kThreadAttach && DLL_THREAD_DETACH == kThreadDetach,
              "the module entry takes the loader's own reason codes");

// The loader notifies thread starts and ends itself.
void NoteThreadEntry() noexcept {}

}  // namespace earstage

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // A reason beyond the 32-bit signed range is no known notification either way.
  earstage::ModuleEntry(reason <= 0x7fffffffu ? static_cast<std::int32_t>(reason) : -1);
  return TRUE;
}
