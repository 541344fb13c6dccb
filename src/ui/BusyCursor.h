// The busy cursor over every window while a long step of the interface thread
// runs (opening, translating, estimating, saving a large program). The step
// blocks the event loop, so nothing else can show that the program is
// working; the cursor is set at once and restored when the guard ends.
// Guards nest (Qt keeps a stack of override cursors).
#pragma once

namespace kadex {

class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace kadex
