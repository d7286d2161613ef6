#pragma once

namespace hble::mac::testing {

// What a fake of the helper listens with, owned for the fake's life: a socket listening on an
// ephemeral port of 127.0.0.1 and a pipe whose write end wakes the fake's threads when it
// stops. Throws when either cannot be made (a test cannot go on without them).
class FakeListener {
 public:
  FakeListener();
  ~FakeListener();
  FakeListener(const FakeListener&) = delete;
  FakeListener& operator=(const FakeListener&) = delete;

  int listener() const { return listener_; }
  int port() const { return port_; }
  // Readable once wake() was called.
  int wakeRead() const { return wake_[0]; }
  // Wakes every thread that waits on wakeRead().
  void wake() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
};

}  // namespace hble::mac::testing
