/*
 * Registers the chooser in Forms and makes the list's selected device the current one; with an
 * empty list or no selection, CurrentDevice stays as it was.
 */
#include "forms/Updated.h"

THID::THID(Forms& forms, Services&, ProgramState& state) : state_(state) {
  forms.HID = this;
  DevListBox.OnClick = [this] { DevListBoxClick(); };
  Button1.OnClick = [this] { Button1Click(); };
}

void THID::DevListBoxClick() {
  const int index = DevListBox.ItemIndex();
  if (DevListBox.Count() == 0 || index < 0) return;
  state_.CurrentDevice = DevListBox.ItemData()[static_cast<std::size_t>(index)];
}

void THID::Button1Click() { HID.Hide(); }
