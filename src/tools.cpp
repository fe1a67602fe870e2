#include "tools.h"

TTool::TTool(Forms& forms, Services& services) {
  forms.Tool = this;
  StaticText2.SetVisible(false);
  DeviceTreeView.SetVisible(false);
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  services.loop.Attach(Timer1);
}

void TTool::BitBtn1Click() { Tool.Close(); }
