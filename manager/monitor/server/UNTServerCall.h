// Server calls made for the window thread: the call runs on a thread of its own while the window
// thread's event loop goes on without user input, so that windows paint and timers fire however long
// the server takes, and no click starts a second thing meanwhile. What the call throws is thrown
// here.
//
//   CallAwayFromWindow([&] {
//       ClearServerErrorInfo();
//       CheckServerResult(main->Init(line.Get()), main.Get(), IORVServerMain::iid);
//   });
//
// On any other thread, or without an application object, the call runs at once.
#pragma once

#include <functional>

void CallAwayFromWindow(const std::function<void()>& call);
