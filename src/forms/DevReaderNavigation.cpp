#include "forms/DevReader.h"

#include "Contacts.h"
#include "forms/Updated.h"

void TMainForm::BindNavigation() {
  dxWinXPBar1.OnCollapsedChange = [this](bool collapsing) { dxWinXPBar1CollapsedChange(collapsing); };
  JvXPBar2.OnCollapsedChange = [this](bool collapsing) { JvXPBar2CollapsedChange(collapsing); };
  dxWinXPBar3.OnCollapsedChange = [this](bool collapsing) { dxWinXPBar3CollapsedChange(collapsing); };
  // The item handlers' names keep the window's own numbering, which skips one in
  // the device bar: its item 1 runs Items2Click and item 2 runs Items3Click.
  dxWinXPBar1.SetItemHandler(0, [this] { dxWinXPBar1Items0Click(); });
  dxWinXPBar1.SetItemHandler(1, [this] { dxWinXPBar1Items2Click(); });
  dxWinXPBar1.SetItemHandler(2, [this] { dxWinXPBar1Items3Click(); });
  JvXPBar2.SetItemHandler(0, [this] { JvXPBar2Items0Click(); });
  JvXPBar2.SetItemHandler(1, [this] { JvXPBar2Items1Click(); });
  JvXPBar2.SetItemHandler(2, [this] { JvXPBar2Items2Click(); });
  JvXPBar2.SetItemHandler(3, [this] { JvXPBar2Items3Click(); });
  dxWinXPBar3.SetItemHandler(0, [this] { dxWinXPBar3Items0Click(); });
  dxWinXPBar3.SetItemHandler(1, [this] { dxWinXPBar3Items1Click(); });
  dxWinXPBar3.SetItemHandler(2, [this] { dxWinXPBar3Items2Click(); });
}

void TMainForm::ShowPageList(controls::Page& page) {
  JvPageList1.SetVisible(true);
  JvPageList1.SetActivePage(page);
}

// The other bars are collapsed before the page list is shown: their own collapse
// handlers hide it, and this one shows it again afterwards.
void TMainForm::dxWinXPBar1CollapsedChange(bool collapsing) {
  dxWinXPBar1.ResetItemMarks();
  if (!collapsing) {
    TimeListBox.Clear();
    Flags.StatisticsRequestPending = 1;
    JvXPBar2.SetCollapsed(true);
    dxWinXPBar3.SetCollapsed(true);
    ShowPageList(pgStatisticKS);
  } else if (dxWinXPBar3.Collapsed() && JvXPBar2.Collapsed()) {
    JvPageList1.SetVisible(false);
  }
}

void TMainForm::JvXPBar2CollapsedChange(bool collapsing) {
  JvXPBar2.ResetItemMarks();
  if (collapsing) {
    JvPageList1.SetVisible(false);
    return;
  }
  dxWinXPBar1.SetCollapsed(true);
  dxWinXPBar3.SetCollapsed(true);
  JvXPBar2.SetItemChecked(0, true);
  ShowPageList(pgPing_Prog);
}

void TMainForm::dxWinXPBar3CollapsedChange(bool collapsing) {
  dxWinXPBar3.ResetItemMarks();
  if (collapsing) {
    JvPageList1.SetVisible(false);
    return;
  }
  dxWinXPBar1.SetCollapsed(true);
  JvXPBar2.SetCollapsed(true);
  ShowPageList(pgHelpPage1);
}

void TMainForm::dxWinXPBar1Items0Click() {
  dxWinXPBar1.CheckOnlyItem(0);
  TimeListBox.Clear();
  Flags.StatisticsRequestPending = 1;
  JvPageList1.SetActivePage(pgStatisticKS);
}

void TMainForm::dxWinXPBar1Items2Click() {
  Flags.SettingsRequestPending = 1;
  dxWinXPBar1.CheckOnlyItem(1);
  JvPageList1.SetActivePage(pgSettings_KS);
}

void TMainForm::dxWinXPBar1Items3Click() {
  dxWinXPBar1.CheckOnlyItem(2);
  forms_.HID->HID.Show();
}

void TMainForm::JvXPBar2Items0Click() {
  JvXPBar2.CheckOnlyItem(0);
  JvPageList1.SetActivePage(pgPing_Prog);
}

void TMainForm::JvXPBar2Items1Click() {
  JvXPBar2.CheckOnlyItem(1);
  // Only ever enables: storing the count is offered while it differs from the stored one.
  if (AdapterCount != SavedAdapterCount) BitBtn5.SetEnabled(true);
  JvPageList1.SetActivePage(pgVideoAdapter_Prog);
}

void TMainForm::JvXPBar2Items2Click() {
  JvXPBar2.CheckOnlyItem(2);
  JvPageList1.SetActivePage(pgSettings_Prog);
}

// Opens a page outside the program: the page list stays as it was.
void TMainForm::JvXPBar2Items3Click() {
  JvXPBar2.CheckOnlyItem(3);
  services_.desktop.OpenUrl(UpdatePageUrl);
}

void TMainForm::dxWinXPBar3Items0Click() {
  dxWinXPBar3.CheckOnlyItem(0);
  JvPageList1.SetActivePage(pgHelpPage1);
}

void TMainForm::dxWinXPBar3Items1Click() {
  dxWinXPBar3.CheckOnlyItem(1);
  JvPageList1.SetActivePage(pgHelpPage2);
}

void TMainForm::dxWinXPBar3Items2Click() {
  dxWinXPBar3.CheckOnlyItem(2);
  JvPageList1.SetActivePage(pgHelpPage3);
}
