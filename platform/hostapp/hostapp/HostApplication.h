#pragma once

// The application a plug-in runs in, as far as plug-ins may steer it. The host installs its
// implementation for as long as it runs; without one, requests do nothing.
namespace hostapp {

class HostApplication {
 public:
  virtual ~HostApplication() = default;
  // Makes the application the active one, in front of every other application.
  virtual void activate() = 0;
  // Hides the application's windows.
  virtual void hide() = 0;
};

void installHostApplication(HostApplication* application);

// What plug-ins call.
void bringToFront();
void bringToBack();

}  // namespace hostapp
