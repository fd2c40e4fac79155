// The window library's entry points (ui/WindowLibrary.h); everything else in it stays hidden.
#include "ui/WindowLibrary.h"
#include "ui/WindowRole.h"

extern "C" {

__attribute__((visibility("default"))) int orvantis_window_run() { return orv::ui::RunWindow(); }

__attribute__((visibility("default"))) int orvantis_window_raise() { return orv::ui::RaiseRunningWindow() ? 1 : 0; }

}  // extern "C"

static_assert(sizeof(orv::ui::kRunWindowEntry) == sizeof("orvantis_window_run") &&
                  sizeof(orv::ui::kRaiseWindowEntry) == sizeof("orvantis_window_raise"),
              "the entry names match the functions above");
