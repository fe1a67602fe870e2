#include "tools.h"

#include "controls/TimerDriver.h"

TTool::TTool(Forms& forms, Services& services, ProgramState&) : services_(services) {
  forms.Tool = this;
  StaticText2.SetVisible(false);
  DeviceTreeView.SetVisible(false);
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  // No countdown is timed by it yet, so its moment does not matter: it rides on the
  // heartbeat's wake-up.
  Timer1.SetCoarse(true);
  timer1Drive_ = controls::DriveTimer(services.loop, Timer1);
}

void TTool::BitBtn1Click() { Tool.Close(); }

bool TTool::ShutdownWindows(std::uint32_t flags) {
  if ((flags & EWX_REBOOT) == 0) return false;
  return services_.reboot.Request();
}
