#pragma once

namespace hble::mac::testing {

// What a fake of the helper listens with: a socket listening on an ephemeral port of
// 127.0.0.1 and a pipe whose write end wakes the fake's threads when it stops. Throws when
// either cannot be made (a test cannot go on without them).
struct FakeListener {
  int listener = -1;
  int port = 0;
  int wakeRead = -1;
  int wakeWrite = -1;
};
FakeListener openFakeListener();

}  // namespace hble::mac::testing
