#include "Updated.h"

#include "DevReader.h"

THID::THID(Forms& forms, Services&) : forms_(forms) {
  forms_.HID = this;
  DevListBox.OnClick = [this] { DevListBoxClick(); };
  Button1.OnClick = [this] { Button1Click(); };
}

void THID::DevListBoxClick() {
  const int index = DevListBox.ItemIndex();
  if (DevListBox.Count() == 0 || index < 0) return;
  forms_.MainForm->CurrentDevice = DevListBox.ItemData()[static_cast<std::size_t>(index)];
}

void THID::Button1Click() { HID.Hide(); }
